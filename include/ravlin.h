/* ravlin: the C interface of the conversion engine.
 *
 * One call converts one document: fill a BridgeRequest, call
 * ravlin_py_convert, read the result through the ravlin_py_result_* calls and
 * release it with ravlin_py_result_free. Every pointer a result call returns
 * is borrowed from the result and stays valid until that result is freed; text
 * results are not zero-terminated and come with their length through
 * `out_len`, which is left untouched whenever the call returns null. Every
 * call is safe with null arguments. */
#ifndef RAVLIN_H
#define RAVLIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(RAVLIN_BUILDING)
#define RAVLIN_API __attribute__((visibility("default")))
#else
#define RAVLIN_API
#endif

/* The request; the engine only reads it, and copies what it keeps, so the
 * caller may release it once ravlin_py_convert returns. */
typedef struct BridgeRequest {
  const uint8_t* options_json;  /* UTF-8, not terminated; required */
  uint64_t options_len;         /* at most 1048576 */
  const uint8_t* input_bytes;   /* input kind "bytes"; null only with length 0 */
  uint64_t input_bytes_len;
  const uint16_t* input_path;   /* UTF-16LE code units, input kind "path" */
  uint64_t input_path_len;      /* 1 to 32768 code units */
  const uint16_t* output_path;  /* UTF-16LE code units, output kind "path" */
  uint64_t output_path_len;     /* 1 to 32768 code units */
} BridgeRequest;

/* One media entry of a memory output, filled by ravlin_py_result_resource. */
typedef struct ResourceView {
  const uint8_t* name; /* relative name, UTF-8 */
  uint64_t name_len;
  const uint8_t* data;
  uint64_t data_len;
  const uint8_t* digest; /* 64 lowercase hexadecimal digits of BLAKE3-256 */
  uint64_t digest_len;   /* always 64 */
} ResourceView;

typedef struct RuntimeInfo {
  uint32_t values[4];
} RuntimeInfo;

typedef struct BridgeResult BridgeResult;

/* Status: 0 converted, 1 failed, 2 rejected. Exit class: 0 conversion,
 * 1 usage, 2 limit. */
enum { RAVLIN_CONVERTED = 0, RAVLIN_FAILED = 1, RAVLIN_REJECTED = 2 };
enum { RAVLIN_EXIT_CONVERSION = 0, RAVLIN_EXIT_USAGE = 1, RAVLIN_EXIT_LIMIT = 2 };

/* Runs one conversion on a worker thread of its own and waits for it. Null
 * for a null request or when memory or the thread could not be had; every
 * other outcome, a malformed request included, is a handle. */
RAVLIN_API BridgeResult* ravlin_py_convert(const BridgeRequest* request);
/* Releases a result and everything borrowed from it; null does nothing. */
RAVLIN_API void ravlin_py_result_free(BridgeResult* result);
/* 2 (rejected) for a null handle. */
RAVLIN_API uint32_t ravlin_py_result_status(const BridgeResult* result);
/* 0 for a null handle. */
RAVLIN_API uint32_t ravlin_py_result_exit_class(const BridgeResult* result);
/* Never null for a non-null handle and out_len ("[]" at worst). */
RAVLIN_API const uint8_t* ravlin_py_result_reports_json(const BridgeResult* result, uint64_t* out_len);
/* These three answer only for a conversion that ran and has the value. */
RAVLIN_API const uint8_t* ravlin_py_result_manifest_json(const BridgeResult* result, uint64_t* out_len);
RAVLIN_API const uint8_t* ravlin_py_result_source_format(const BridgeResult* result, uint64_t* out_len);
RAVLIN_API const uint8_t* ravlin_py_result_output_format(const BridgeResult* result, uint64_t* out_len);
/* These four answer only for a memory output of a completed conversion. */
RAVLIN_API const uint8_t* ravlin_py_result_artifact(const BridgeResult* result, uint64_t* out_len);
RAVLIN_API const uint8_t* ravlin_py_result_artifact_name(const BridgeResult* result, uint64_t* out_len);
RAVLIN_API uint64_t ravlin_py_result_resource_count(const BridgeResult* result);
/* 0 after filling `view`; 1, leaving it untouched, otherwise. */
RAVLIN_API uint32_t ravlin_py_result_resource(const BridgeResult* result, uint64_t index, ResourceView* view);
/* Static texts followed by a zero byte that the length does not count. */
RAVLIN_API const uint8_t* ravlin_py_capabilities(uint64_t* out_len);
RAVLIN_API const uint8_t* ravlin_py_ravlin_version(uint64_t* out_len);
/* Stores 1, 0, 64, 2; does nothing for null. */
RAVLIN_API void ravlin_py_runtime_info(RuntimeInfo* info);
/* 65536: interface 1.0, major in the high 16 bits. */
RAVLIN_API uint32_t ravlin_py_abi_version(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
static_assert(sizeof(BridgeRequest) == 64, "BridgeRequest is 64 bytes");
static_assert(offsetof(BridgeRequest, options_json) == 0 && offsetof(BridgeRequest, options_len) == 8 &&
                  offsetof(BridgeRequest, input_bytes) == 16 && offsetof(BridgeRequest, input_bytes_len) == 24 &&
                  offsetof(BridgeRequest, input_path) == 32 && offsetof(BridgeRequest, input_path_len) == 40 &&
                  offsetof(BridgeRequest, output_path) == 48 && offsetof(BridgeRequest, output_path_len) == 56,
              "BridgeRequest layout");
static_assert(sizeof(ResourceView) == 48, "ResourceView is 48 bytes");
static_assert(offsetof(ResourceView, name) == 0 && offsetof(ResourceView, name_len) == 8 &&
                  offsetof(ResourceView, data) == 16 && offsetof(ResourceView, data_len) == 24 &&
                  offsetof(ResourceView, digest) == 32 && offsetof(ResourceView, digest_len) == 40,
              "ResourceView layout");
static_assert(sizeof(RuntimeInfo) == 16, "RuntimeInfo is 16 bytes");
#else
_Static_assert(sizeof(BridgeRequest) == 64, "BridgeRequest is 64 bytes");
_Static_assert(sizeof(ResourceView) == 48, "ResourceView is 48 bytes");
_Static_assert(sizeof(RuntimeInfo) == 16, "RuntimeInfo is 16 bytes");
#endif

#endif /* RAVLIN_H */

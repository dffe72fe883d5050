// The sixteen exported functions. None of them throws, and none writes
// through a null pointer.
#include <new>

#include "bridge/result.h"
#include "core/formats.h"
#include "platform/thread.h"
#include "ravlin.h"

namespace ravlin {

namespace {

struct WorkerCall {
  BridgeResult* result;
  const BridgeRequest* request;
  bool failed;
};

void runConversionThread(void* context, BlockCache& cache) {
  auto* call = static_cast<WorkerCall*>(context);
  BridgeResult& result = *call->result;
  // Over the general allocator the conversion's memory comes from the
  // worker's cache, where the last conversion on this thread left it. The
  // request's too: a worker that never calls malloc never has the C
  // library set up a heap of its own (a mapping and its first pages).
  if (result.owner == &generalAllocator()) {
    cache.retain();
    result.cache = &cache;
    result.firstOfCache = cache.firstUse();
    result.requestArena = Arena(cache.allocator());
    result.outputArena = Arena(cache.allocator());
  }
  call->failed = !decodeRequestAndConvert(result, *call->request).ok();
  // The next conversion's input is not known yet.
  if (result.cache != nullptr) cache.expectInput(0);
  // A process that converts once peaks when its caller copies the artifact:
  // the pages a thread's first conversion released make room for the copy.
  // Later conversions keep theirs, bounded by the cache, for the next one.
  if (result.firstOfCache) cache.finishFirstUse(result.completed ? result.outcome.artifact.size() : 0);
}

constexpr char kVersionText[] = "0.3.7";
static_assert(sizeof kVersionText - 1 == kRavlinVersion.size());

// Answers a text export: `out_len` first, then the pointer.
const uint8_t* answer(std::string_view text, uint64_t* out_len) {
  *out_len = text.size();
  return reinterpret_cast<const uint8_t*>(text.data());
}

}  // namespace

BridgeResult* convertWithAllocator(const Allocator& allocator, const BridgeRequest* request) {
  if (request == nullptr) return nullptr;
  void* memory = allocator.allocate(sizeof(BridgeResult), alignof(BridgeResult));
  if (memory == nullptr) return nullptr;
  auto* result = new (memory) BridgeResult(allocator);
  WorkerCall call{result, request, false};
  if (!runOnWorkerThread(runConversionThread, &call) || call.failed) {
    freeBridgeResult(result);
    return nullptr;
  }
  return result;
}

void freeBridgeResult(BridgeResult* result) {
  if (result == nullptr) return;
  const Allocator* owner = result->owner;
  BlockCache* cache = result->cache;
  result->~BridgeResult();  // releases both arenas
  owner->release(result, sizeof(BridgeResult), alignof(BridgeResult));
  // The artifact's pages stay in the cache for the thread's next conversion.
  if (cache != nullptr) cache->drop();
}

}  // namespace ravlin

extern "C" {

RAVLIN_API BridgeResult* ravlin_py_convert(const BridgeRequest* request) {
  return ravlin::convertWithAllocator(ravlin::generalAllocator(), request);
}

RAVLIN_API void ravlin_py_result_free(BridgeResult* result) { ravlin::freeBridgeResult(result); }

RAVLIN_API uint32_t ravlin_py_result_status(const BridgeResult* result) {
  return result == nullptr ? 2 : result->status;
}

RAVLIN_API uint32_t ravlin_py_result_exit_class(const BridgeResult* result) {
  return result == nullptr ? 0 : result->exitClass;
}

RAVLIN_API const uint8_t* ravlin_py_result_reports_json(const BridgeResult* result, uint64_t* out_len) {
  if (result == nullptr || out_len == nullptr) return nullptr;
  return ravlin::answer(result->reportsJson, out_len);
}

RAVLIN_API const uint8_t* ravlin_py_result_manifest_json(const BridgeResult* result, uint64_t* out_len) {
  if (result == nullptr || out_len == nullptr || !result->completed || !result->hasManifest) return nullptr;
  return ravlin::answer(result->manifestJson, out_len);
}

RAVLIN_API const uint8_t* ravlin_py_result_source_format(const BridgeResult* result, uint64_t* out_len) {
  if (result == nullptr || out_len == nullptr || !result->completed || result->outcome.sourceFormat.empty())
    return nullptr;
  return ravlin::answer(result->outcome.sourceFormat, out_len);
}

RAVLIN_API const uint8_t* ravlin_py_result_output_format(const BridgeResult* result, uint64_t* out_len) {
  if (result == nullptr || out_len == nullptr || !result->completed || result->outcome.outputFormat.empty())
    return nullptr;
  return ravlin::answer(result->outcome.outputFormat, out_len);
}

RAVLIN_API const uint8_t* ravlin_py_result_artifact(const BridgeResult* result, uint64_t* out_len) {
  if (result == nullptr || out_len == nullptr || !result->completed || !result->outcome.inMemory) return nullptr;
  const auto& a = result->outcome.artifact;
  *out_len = a.size();
  return a.data();
}

RAVLIN_API const uint8_t* ravlin_py_result_artifact_name(const BridgeResult* result, uint64_t* out_len) {
  if (result == nullptr || out_len == nullptr || !result->completed || !result->outcome.inMemory) return nullptr;
  return ravlin::answer(result->outcome.artifactName, out_len);
}

RAVLIN_API uint64_t ravlin_py_result_resource_count(const BridgeResult* result) {
  if (result == nullptr || !result->completed || !result->outcome.inMemory) return 0;
  return result->outcome.media.size();
}

RAVLIN_API uint32_t ravlin_py_result_resource(const BridgeResult* result, uint64_t index, ResourceView* view) {
  if (result == nullptr || view == nullptr || !result->completed || !result->outcome.inMemory) return 1;
  if (index >= result->outcome.media.size()) return 1;
  const ravlin::MediaEntry& e = result->outcome.media[static_cast<size_t>(index)];
  view->name = reinterpret_cast<const uint8_t*>(e.name.data());
  view->name_len = e.name.size();
  view->data = e.data.data();
  view->data_len = e.data.size();
  view->digest = reinterpret_cast<const uint8_t*>(e.digest);
  view->digest_len = ravlin::kDigestHexLength;
  return 0;
}

RAVLIN_API const uint8_t* ravlin_py_capabilities(uint64_t* out_len) {
  if (out_len == nullptr) return nullptr;
  return ravlin::answer(ravlin::capabilitiesText(), out_len);
}

RAVLIN_API const uint8_t* ravlin_py_ravlin_version(uint64_t* out_len) {
  if (out_len == nullptr) return nullptr;
  return ravlin::answer({ravlin::kVersionText, sizeof ravlin::kVersionText - 1}, out_len);
}

RAVLIN_API void ravlin_py_runtime_info(RuntimeInfo* info) {
  if (info == nullptr) return;
  info->values[0] = 1;
  info->values[1] = 0;
  info->values[2] = 64;
  info->values[3] = 2;
}

RAVLIN_API uint32_t ravlin_py_abi_version(void) { return 65536; }

}  // extern "C"

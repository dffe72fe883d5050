// The record behind the opaque handle the C interface returns.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/arena.h"
#include "core/report.h"
#include "output/stream_state.h"
#include "pipeline/outcome.h"
#include "platform/allocator.h"

#include "ravlin.h"

// The C interface names this record; its fields belong to the engine.
struct BridgeResult {
  explicit BridgeResult(const ravlin::Allocator& allocator)
      : owner(&allocator), requestArena(allocator), outputArena(allocator) {}

  const ravlin::Allocator* owner;
  // The block cache of the worker that ran the conversion, when the output
  // arena allocates from it (always, over the general allocator); one of
  // its references, dropped once the arenas are released.
  ravlin::BlockCache* cache = nullptr;
  // The cache was new to this call, whose end ends the cache's first use.
  bool firstOfCache = false;
  // The options copy, decoded names and paths, and the reports JSON.
  ravlin::Arena requestArena;
  ravlin::FinishedReports reports;
  bool hasManifest = false;
  std::string_view manifestJson;
  ravlin::ConversionOutcome outcome;
  // Everything the conversion produced.
  ravlin::Arena outputArena;
  uint8_t statusByte = 2;
  uint8_t exitClassByte = 1;
  ravlin::StreamState stream = ravlin::StreamState::NotStream;
  bool completed = false;
  std::string_view reportsJson = "[]";
  uint32_t status = 2;     // 0 converted, 1 failed, 2 rejected
  uint32_t exitClass = 1;  // 0 conversion, 1 usage, 2 limit
};

namespace ravlin {

using ::BridgeResult;

// Decodes the request and either rejects it or runs the conversion, filling
// `result` as one of its end states. OutOfMemory only when memory ran out
// before the result could be made consistent (the caller then drops it).
Status decodeRequestAndConvert(BridgeResult& result, const BridgeRequest& request);

// Converts a request path of UTF-16LE code units (1 to 32768) to UTF-8 in the
// arena; InvalidRequest for a null pointer, a bad length or a U+0000.
Result<std::string_view> decodeRequestPath(Arena& arena, const uint16_t* units, uint64_t count);

// ravlin_py_convert over a chosen allocator: the general one for callers,
// a failing one in the out-of-memory tests.
BridgeResult* convertWithAllocator(const Allocator& allocator, const BridgeRequest* request);
void freeBridgeResult(BridgeResult* result);

}  // namespace ravlin

// The 22 resource limits every conversion runs under, decoded once from the
// request and copied by value wherever they are read.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/arena.h"
#include "core/result.h"

namespace ravlin {

struct JsonValue;

enum class LimitId : uint8_t {
  max_input_bytes = 0,
  max_depth,
  max_archive_entries,
  max_entry_uncompressed,
  max_total_uncompressed,
  max_compression_ratio,
  max_entry_name_bytes,
  max_xml_depth,
  max_scan_chunk_bytes,
  max_manifest_bytes,
  max_plugin_data_bytes,
  max_manifest_depth,
  max_report_samples,
  max_reports_total,
  max_resources,
  max_resource_bytes,
  max_nodes,
  max_facet_rows,
  max_decoded_text_bytes,
  max_output_bytes,
  max_lowering_alternatives,
  max_lowering_work,
};
inline constexpr uint32_t kLimitCount = 22;

struct Limits {
  uint64_t max_input_bytes = 536870912;
  uint32_t max_depth = 256;
  uint32_t max_archive_entries = 4096;
  uint64_t max_entry_uncompressed = 268435456;
  uint64_t max_total_uncompressed = 1073741824;
  uint32_t max_compression_ratio = 200;
  uint32_t max_entry_name_bytes = 1024;
  uint32_t max_xml_depth = 256;
  uint32_t max_scan_chunk_bytes = 1048576;
  uint32_t max_manifest_bytes = 16777216;
  uint32_t max_plugin_data_bytes = 4194304;
  uint32_t max_manifest_depth = 64;
  uint32_t max_report_samples = 4;
  uint32_t max_reports_total = 16384;
  uint32_t max_resources = 256;
  uint64_t max_resource_bytes = 134217728;
  uint32_t max_nodes = 16777216;
  uint32_t max_facet_rows = 1048576;
  uint64_t max_decoded_text_bytes = 268435456;
  uint64_t max_output_bytes = 536870912;
  uint32_t max_lowering_alternatives = 8;
  uint64_t max_lowering_work = 67108864;
};

struct LimitInfo {
  std::string_view name;
  uint8_t bits;       // 32 or 64
  uint64_t fallback;  // the default
  uint64_t hardCap;   // 0 when the limit has none
};

const LimitInfo& limitInfo(LimitId id);
uint64_t limitValue(const Limits& limits, LimitId id);

// The largest value a request may give the limit: its hard cap, else what
// its field holds (4294967295 for a 32-bit limit, 2^63 - 1 for a 64-bit one,
// the largest integer the options accept).
uint64_t limitMaximum(LimitId id);

// What a report suggests retrying with after `value` of `id` ran out: twice
// the value, but no more than limitMaximum nor `ceiling` (the most a
// component can use whatever the limit says); for a limit with a hard cap
// (the nesting depths, the alternatives per node) that most itself, so that
// one retry gets as far as any could. `value` itself when nothing higher
// would help.
uint64_t suggestedLimit(LimitId id, uint64_t value, uint64_t ceiling = UINT64_MAX);

// The named limit that stopped a conversion, recorded by the stage that
// refused with LimitExceeded so that the report can name it and suggest a
// value that gets past it. Readers record theirs through the builder
// (limitExceeded in document/builder.h).
struct LimitHit {
  bool known = false;
  LimitId id = LimitId::max_input_bytes;
  uint64_t value = 0;    // the limit in force
  uint64_t ceiling = 0;  // the most the component could use, whatever the limit
  // How far the reader had got when it stopped: `inputRead` of its
  // `inputSize` units (both 0 when it did not say).
  uint64_t inputRead = 0;
  uint64_t inputSize = 0;
  // What the refused step would have brought the limit's use to: more than
  // `value`, by what that step needed (0 when not said).
  uint64_t used = 0;
  // The value the whole input needs, when the stage knows it (an archive's
  // directory declares its sizes and counts); 0 when it does not.
  uint64_t need = 0;
  // The input goes past `value`, a bound of the component that no value of
  // the limit raises (a nesting deeper than the hard cap): the report then
  // says so instead of suggesting a retry.
  bool pastReach = false;
};

// What the report suggests after `hit`: the need, when the stage knew it.
// When the reader said how far it got, the value the whole input needs at
// the rate used so far (what the refused step asked for, over the units
// read), with a quarter more for margin, so that one retry gets through; at
// least twice the value, and capped as suggestedLimit caps it. Otherwise
// suggestedLimit.
uint64_t suggestedLimit(const LimitHit& hit);
// Finds a limit by its exact name.
bool findLimit(std::string_view name, LimitId* out);

// The JSON parser bounds nesting at 4096; limits that feed it are capped
// there so that no request can reach a programming-error check.
inline constexpr uint32_t kParserDepthCap = 4096;
inline uint32_t parserDepthLimit(const Limits& limits) {
  return limits.max_manifest_depth < kParserDepthCap ? limits.max_manifest_depth : kParserDepthCap;
}

// Applies the options' "limits" member (null pointer: absent) over the
// defaults. InvalidRequest for anything malformed: not an object, a repeated
// or unknown name, a value that is not an integer written without fraction
// or exponent, below 1, too wide for its limit or above its hard cap.
Result<Limits> decodeLimits(const JsonValue* member);

}  // namespace ravlin

#include "core/limits.h"

#include <algorithm>

#include "core/check.h"
#include "core/json_value.h"

namespace ravlin {

namespace {

constexpr LimitInfo kLimitTable[kLimitCount] = {
    {"max_input_bytes", 64, 536870912, 0},
    {"max_depth", 32, 256, 4096},
    {"max_archive_entries", 32, 4096, 0},
    {"max_entry_uncompressed", 64, 268435456, 0},
    {"max_total_uncompressed", 64, 1073741824, 0},
    {"max_compression_ratio", 32, 200, 0},
    {"max_entry_name_bytes", 32, 1024, 0},
    {"max_xml_depth", 32, 256, 4096},
    {"max_scan_chunk_bytes", 32, 1048576, 0},
    {"max_manifest_bytes", 32, 16777216, 0},
    {"max_plugin_data_bytes", 32, 4194304, 0},
    {"max_manifest_depth", 32, 64, 0},
    {"max_report_samples", 32, 4, 0},
    {"max_reports_total", 32, 16384, 0},
    {"max_resources", 32, 256, 0},
    {"max_resource_bytes", 64, 134217728, 0},
    {"max_nodes", 32, 16777216, 0},
    {"max_facet_rows", 32, 1048576, 0},
    {"max_decoded_text_bytes", 64, 268435456, 0},
    {"max_output_bytes", 64, 536870912, 0},
    {"max_lowering_alternatives", 32, 8, 64},
    {"max_lowering_work", 64, 67108864, 0},
};

// One place maps ids to fields, for reading and writing alike.
template <class Fn>
void visitLimit(Limits& l, LimitId id, Fn&& fn) {
  switch (id) {
#define RV_FIELD(x)   \
  case LimitId::x:    \
    fn(l.x);          \
    return;
    RV_FIELD(max_input_bytes)
    RV_FIELD(max_depth)
    RV_FIELD(max_archive_entries)
    RV_FIELD(max_entry_uncompressed)
    RV_FIELD(max_total_uncompressed)
    RV_FIELD(max_compression_ratio)
    RV_FIELD(max_entry_name_bytes)
    RV_FIELD(max_xml_depth)
    RV_FIELD(max_scan_chunk_bytes)
    RV_FIELD(max_manifest_bytes)
    RV_FIELD(max_plugin_data_bytes)
    RV_FIELD(max_manifest_depth)
    RV_FIELD(max_report_samples)
    RV_FIELD(max_reports_total)
    RV_FIELD(max_resources)
    RV_FIELD(max_resource_bytes)
    RV_FIELD(max_nodes)
    RV_FIELD(max_facet_rows)
    RV_FIELD(max_decoded_text_bytes)
    RV_FIELD(max_output_bytes)
    RV_FIELD(max_lowering_alternatives)
    RV_FIELD(max_lowering_work)
#undef RV_FIELD
  }
  RV_UNREACHABLE();
}

}  // namespace

const LimitInfo& limitInfo(LimitId id) {
  auto index = static_cast<uint32_t>(id);
  RV_CHECK(index < kLimitCount);
  return kLimitTable[index];
}

uint64_t limitValue(const Limits& limits, LimitId id) {
  uint64_t out = 0;
  visitLimit(const_cast<Limits&>(limits), id, [&](auto& field) { out = field; });
  return out;
}

uint64_t limitMaximum(LimitId id) {
  const LimitInfo& info = limitInfo(id);
  if (info.hardCap != 0) return info.hardCap;
  return info.bits == 32 ? UINT32_MAX : static_cast<uint64_t>(INT64_MAX);
}

uint64_t suggestedLimit(LimitId id, uint64_t value, uint64_t ceiling) {
  const uint64_t most = std::min(limitMaximum(id), ceiling);
  if (value >= most) return value;
  // A capped limit sizes state of fixed capacity (a nesting stack, the
  // alternatives buffer), which its cap costs no more than a lower value;
  // and a stage stopped by one cannot tell how far past it the input goes.
  if (limitInfo(id).hardCap != 0) return most;
  return value <= most / 2 ? value * 2 : most;
}

uint64_t suggestedLimit(const LimitHit& hit) {
  if (hit.need > hit.value) return std::min({hit.need, limitMaximum(hit.id), hit.ceiling});
  const uint64_t twice = suggestedLimit(hit.id, hit.value, hit.ceiling);
  if (hit.inputRead == 0 || hit.inputRead >= hit.inputSize) return twice;
  const uint64_t most = std::min(limitMaximum(hit.id), hit.ceiling);
  // used * size / read * 5/4, rounded up. The product of two 64-bit values
  // fits 128 bits; the quarter is added once the quotient is known to fit.
  using Wide = unsigned __int128;
  const Wide scaled = (Wide{std::max(hit.value, hit.used)} * hit.inputSize + hit.inputRead - 1) / hit.inputRead;
  if (scaled >= most) return most;
  const Wide estimate = scaled + (scaled + 3) / 4;
  if (estimate <= twice) return twice;
  return estimate >= most ? most : static_cast<uint64_t>(estimate);
}

bool findLimit(std::string_view name, LimitId* out) {
  for (uint32_t i = 0; i < kLimitCount; ++i) {
    if (kLimitTable[i].name == name) {
      *out = static_cast<LimitId>(i);
      return true;
    }
  }
  return false;
}

Result<Limits> decodeLimits(const JsonValue* member) {
  Limits limits;
  if (member == nullptr || member->tag == JsonTag::Null) return limits;
  if (member->tag != JsonTag::Object) return Error::InvalidRequest;
  // The parser refuses repeated member names, so every name here is distinct.
  for (uint32_t i = 0; i < member->count; ++i) {
    const JsonMember& m = member->members[i];
    // Only a plain JSON integer counts: "8", 8.0 and 1e1 do not.
    if (m.value.tag != JsonTag::Integer || m.value.integer < 1) return Error::InvalidRequest;
    LimitId id;
    if (!findLimit(m.key, &id)) return Error::InvalidRequest;
    const LimitInfo& info = limitInfo(id);
    auto value = static_cast<uint64_t>(m.value.integer);
    if (info.bits == 32 && value > UINT32_MAX) return Error::InvalidRequest;
    if (info.hardCap != 0 && value > info.hardCap) return Error::InvalidRequest;
    visitLimit(limits, id, [&](auto& field) { field = static_cast<std::remove_reference_t<decltype(field)>>(value); });
  }
  return limits;
}

}  // namespace ravlin

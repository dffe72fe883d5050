// The engine's resource limits as the command line checks and lists them:
// names in the engine's order, defaults, and the largest value each accepts.
// Most limits are 32-bit inside the engine, whatever the capabilities list
// as hard caps, so a larger value would come back as a malformed request;
// checking here names the limit instead. A test holds this table to the
// Python layer's, which a test holds to the engine.
#pragma once

#include <cstdint>
#include <string_view>

namespace ravlin::cli {

struct LimitRow {
  std::string_view name;
  uint64_t fallback;
  uint64_t largest;
};

inline constexpr uint64_t kU32Max = 4294967295u;
inline constexpr uint64_t kI64Max = 9223372036854775807u;

inline constexpr LimitRow kLimits[] = {
    {"max_input_bytes", 536870912, kI64Max},
    {"max_depth", 256, 4096},
    {"max_archive_entries", 4096, kU32Max},
    {"max_entry_uncompressed", 268435456, kI64Max},
    {"max_total_uncompressed", 1073741824, kI64Max},
    {"max_compression_ratio", 200, kU32Max},
    {"max_entry_name_bytes", 1024, kU32Max},
    {"max_xml_depth", 256, 4096},
    {"max_scan_chunk_bytes", 1048576, kU32Max},
    {"max_manifest_bytes", 16777216, kU32Max},
    {"max_plugin_data_bytes", 4194304, kU32Max},
    {"max_manifest_depth", 64, kU32Max},
    {"max_report_samples", 4, kU32Max},
    {"max_reports_total", 16384, kU32Max},
    {"max_resources", 256, kU32Max},
    {"max_resource_bytes", 134217728, kI64Max},
    {"max_nodes", 16777216, kU32Max},
    {"max_facet_rows", 1048576, kU32Max},
    {"max_decoded_text_bytes", 268435456, kI64Max},
    {"max_output_bytes", 536870912, kI64Max},
    {"max_lowering_alternatives", 8, 64},
    {"max_lowering_work", 67108864, kI64Max},
};

// The row named `name`, or null.
inline const LimitRow* findLimit(std::string_view name) {
  for (const LimitRow& row : kLimits) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace ravlin::cli

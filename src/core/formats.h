// The format table and the static capabilities text.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ravlin {

struct FormatInfo {
  std::string_view format;
  std::span<const std::string_view> extensions;  // matched ignoring ASCII case
  std::string_view pluginId;                     // "orvex.ravlin." + format
  std::string_view primaryExtension;             // empty: null
  bool read;
  bool seekableInput;  // false: the input is read whole into memory first
  int8_t textWriter;   // -1 null, 0 false, 1 true
  bool write;
};

inline constexpr uint32_t kFormatCount = 19;

// The nineteen rows, in the order of every list of formats.
std::span<const FormatInfo> formatTable();
const FormatInfo* findFormat(std::string_view name);

// The capabilities JSON, followed in memory by a zero byte that the view does
// not count.
std::string_view capabilitiesText();
inline constexpr std::string_view kRavlinVersion = "0.3.7";

}  // namespace ravlin

// What the line-oriented text readers (plain text, CSV, Markdown and the
// lightweight markups) share at their edge.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ravlin {

// The input as text without one leading UTF-8 byte order mark: spreadsheet
// programs and editors write one, and read as content it would become
// U+FEFF in the first word or header cell.
inline std::string_view textWithoutByteOrderMark(std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

}  // namespace ravlin

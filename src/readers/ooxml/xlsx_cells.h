// A sheet's cells as the XLSX reader takes them apart, both ways it reads
// them: through the XML parser, and through the plain scanner of plainly
// written rows (xlsx_plain_scanner.h). One copy of each rule is what makes
// both ways build the same table.
#pragma once

#include <cstdint>
#include <string_view>

#include "readers/sheets/number_format.h"

namespace ravlin {

// SpreadsheetML's main namespace, transitional and Strict: the two
// vocabularies name the same elements, and a Strict workbook reads alike.
inline constexpr std::string_view kMainNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kStrictMainNamespace = "http://purl.oclc.org/ooxml/spreadsheetml/main";
// The column number of a cell reference's leading capital letters ("A" 1,
// "AA" 27), saturating; 0 without letters.
inline uint32_t referenceColumn(std::string_view reference) {
  uint32_t column = 0;
  for (char c : reference) {
    if (c < 'A' || c > 'Z') break;
    const uint32_t digit = static_cast<uint32_t>(c - 'A') + 1;
    column = column > (UINT32_MAX - digit) / 26 ? UINT32_MAX : column * 26 + digit;
  }
  return column;
}

enum class CellType : uint8_t { number = 0, shared = 1, inline_text = 2, boolean = 3, error = 4 };

inline CellType cellType(std::string_view t) {
  // One-letter types by their letter: a comparison with a string of one
  // byte would call memcmp on every shared-string cell.
  if (t.size() == 1) {
    switch (t[0]) {
      case 's':
        return CellType::shared;
      case 'b':
        return CellType::boolean;
      case 'e':
        return CellType::error;
      default:
        return CellType::number;
    }
  }
  if (t == "inlineStr" || t == "str") return CellType::inline_text;
  return CellType::number;
}

// The value of 1 to 18 ASCII digits, which is what parseDecimal gives for
// them; kNotDigits for any other text. Indices and styles are nearly
// always such, and this is a fraction of the general parse. A plain
// number, not an optional: copying one of those out of a call made the
// copy wait on its two stores.
inline constexpr uint64_t kNotDigits = UINT64_MAX;

inline uint64_t plainDigits(std::string_view text) {
  if (text.empty() || text.size() > 18) return kNotDigits;
  uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<uint8_t>(c - '0');
    if (digit > 9) return kNotDigits;
    value = value * 10 + digit;
  }
  return value;
}

inline bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

[[gnu::always_inline]] inline const char* skipXmlSpaces(const char* p, const char* end) {
  // Most tags follow one another with nothing between.
  if (p < end && static_cast<uint8_t>(*p) > ' ') return p;
  while (p < end && isXmlSpace(*p)) ++p;
  return p;
}

// A cell's start tag as both walks read it: the last r, t and s win.
struct CellStart {
  std::string_view style;
  uint32_t column = 0;
  bool hasReference = false;
  CellType type = CellType::number;
  bool selfClosing = false;
};

// A cell of a plainly written row, read ahead of placing it.
struct PlainCell {
  CellStart start;
  std::string_view value;
  std::string_view formula;
  // plainDigits(value) where read ahead: a shared string's index, as the
  // scanner read the value, and a whole-day date, as the row is placed.
  uint64_t digits = kNotDigits;
  bool hasFormula = false;
  SheetNumberFormat numberFormat;  // of the style, found as the row is placed
};

}  // namespace ravlin

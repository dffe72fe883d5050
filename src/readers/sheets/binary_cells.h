// What the binary workbooks (XLSB, and XLS's BIFF before it) store cell
// values as: RK numbers and error codes.
#pragma once

#include <cstdint>
#include <string_view>

namespace ravlin {

// An RK number: bit 1 set, the upper 30 bits as a signed integer; else the
// upper 30 bits as the top of a binary64 whose low 34 bits are zero; bit 0
// set divides the value by 100.
double decodeRkNumber(uint32_t rk);

// The text of an error code: "#NULL!", "#DIV/0!", "#VALUE!", "#REF!",
// "#NAME?", "#NUM!", "#N/A" for 0, 7, 15, 23, 29, 36, 42, "#ERR" for any
// other.
std::string_view sheetErrorText(uint8_t code);

}  // namespace ravlin

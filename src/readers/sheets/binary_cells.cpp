/*
 * Decodes binary workbooks' compact cell values: RK numbers into doubles, error bytes into their
 * shown text.
 */
#include "readers/sheets/binary_cells.h"

#include <cstring>

namespace ravlin {

double decodeRkNumber(uint32_t rk) {
  double value;
  if ((rk & 2) != 0) {
    value = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    // Flag bits cleared and moved to the high half: 0x3FF00000 becomes 0x3FF0000000000000, which
    // is 1.0.
    const uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&value, &bits, sizeof value);
  }
  if ((rk & 1) != 0) value /= 100;
  return value;
}

std::string_view sheetErrorText(uint8_t code) {
  switch (code) {
    case 0x00:
      return "#NULL!";
    case 0x07:
      return "#DIV/0!";
    case 0x0F:
      return "#VALUE!";
    case 0x17:
      return "#REF!";
    case 0x1D:
      return "#NAME?";
    case 0x24:
      return "#NUM!";
    case 0x2A:
      return "#N/A";
    default:
      return "#ERR";
  }
}

}  // namespace ravlin

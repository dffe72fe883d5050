/*
 * Checks two helpers for binary sheet cells: decoding of RK numbers from their 32-bit form, and
 * the text shown for each cell error code.
 */
#include "readers/sheets/binary_cells.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace ravlin {
namespace {

// The low two bits select the form. Bit 1 means the upper 30 bits hold a signed integer, and bit 0
// divides the result by 100, so (400<<2)|3 gives 4.0. Otherwise the upper 30 bits are the top of a
// binary64, so 0x3FF00000 gives 1.0.
TEST(BinaryCells, RkNumbers) {
  EXPECT_EQ(decodeRkNumber((400u << 2) | 3), 4.0);   // integer, divided by 100
  EXPECT_EQ(decodeRkNumber((45366u << 2) | 2), 45366.0);
  // -28 as a uint32_t keeps its sign through the arithmetic shift, giving -7.
  EXPECT_EQ(decodeRkNumber(static_cast<uint32_t>(-7 * 4) | 2), -7.0);
  EXPECT_EQ(decodeRkNumber(0x3FF00000u), 1.0);        // the top of a binary64
  EXPECT_EQ(decodeRkNumber(0x3FF00000u | 1), 0.01);
  EXPECT_EQ(decodeRkNumber(0x3FF00000u | 3), static_cast<double>(static_cast<int32_t>(0x3FF00000u) >> 2) / 100);
}

TEST(BinaryCells, ErrorTexts) {
  const struct {
    uint8_t code;
    std::string_view text;
  } cases[] = {{0x00, "#NULL!"}, {0x07, "#DIV/0!"}, {0x0F, "#VALUE!"}, {0x17, "#REF!"}, {0x1D, "#NAME?"},
               {0x24, "#NUM!"},  {0x2A, "#N/A"},    {0x01, "#ERR"},    {0xFF, "#ERR"}};
  // Codes outside the seven known ones, such as 0x01 and 0xFF, show as "#ERR".
  for (const auto& c : cases) EXPECT_EQ(sheetErrorText(c.code), c.text) << int{c.code};
}

}  // namespace
}  // namespace ravlin

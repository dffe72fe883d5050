#include "readers/text/windows1252.h"

#include <gtest/gtest.h>

namespace ravlin {
namespace {

TEST(Windows1252, DecodesEveryByte) {
  EXPECT_EQ(windows1252CodePoint(0x80), 0x20ACu);
  EXPECT_EQ(windows1252CodePoint(0x81), 0x0081u);
  EXPECT_EQ(windows1252CodePoint(0x85), 0x2026u);
  EXPECT_EQ(windows1252CodePoint(0x92), 0x2019u);
  EXPECT_EQ(windows1252CodePoint(0x93), 0x201Cu);
  EXPECT_EQ(windows1252CodePoint(0x9F), 0x0178u);
  EXPECT_EQ(windows1252CodePoint(0xFF), 0x00FFu);
  for (uint32_t b = 0; b < 0x80; ++b) EXPECT_EQ(windows1252CodePoint(static_cast<uint8_t>(b)), b);
  for (uint32_t b = 0xA0; b < 0x100; ++b) EXPECT_EQ(windows1252CodePoint(static_cast<uint8_t>(b)), b);
  // The undefined five stand for themselves; every other byte of the range
  // means a character above the C1 controls.
  for (uint32_t b = 0x80; b < 0xA0; ++b) {
    const uint32_t cp = windows1252CodePoint(static_cast<uint8_t>(b));
    const bool undefined = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    EXPECT_EQ(cp == b, undefined) << b;
    if (!undefined) {
      EXPECT_GT(cp, 0xFFu) << b;
    }
  }
}

}  // namespace
}  // namespace ravlin

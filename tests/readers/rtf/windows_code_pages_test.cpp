/*
 * Checks the single-byte code-page decoders. Windows-1252 must agree with the separate table for
 * all 256 bytes, and sample letters of other pages decode after windowsCodePageOf maps a page
 * number to its enum. Numbers with no single-byte table, such as double-byte pages, UTF-8, 0 and
 * -1, map to no page.
 */
#include "readers/rtf/windows_code_pages.h"

#include <gtest/gtest.h>

#include "readers/text/windows1252.h"

namespace ravlin {
namespace {

TEST(WindowsCodePages, AgreeWithTheWindows1252Table) {
  // b is a uint32_t so the loop can reach 0x100 and stop; an 8-bit counter would wrap.
  for (uint32_t b = 0; b < 0x100; ++b)
    EXPECT_EQ(windowsCodePoint(WindowsCodePage::cp1252, static_cast<uint8_t>(b)),
              windows1252CodePoint(static_cast<uint8_t>(b)))
        << b;
}

TEST(WindowsCodePages, DecodeTheirLetters) {
  struct Case {
    int32_t page;
    uint8_t byte;
    uint32_t codePoint;
  };
  const Case cases[] = {
      {437, 0x82, 0x00E9},  {850, 0x9B, 0x00F8},   {874, 0xA1, 0x0E01},   {1250, 0x8A, 0x0160},
      {1250, 0xB9, 0x0105}, {1251, 0xC0, 0x0410},  {1251, 0xFF, 0x044F},  {1251, 0x88, 0x20AC},
      {1253, 0xC1, 0x0391}, {1254, 0xD0, 0x011E},  {1254, 0xFD, 0x0131},
      {1255, 0xE0, 0x05D0}, {1256, 0xC7, 0x0627},  {1257, 0xC0, 0x0104},  {1258, 0xD2, 0x0309},
      {10000, 0x8E, 0x00E9}, {1251, 0x41, 0x0041}, {1253, 0x80, 0x20AC},
  };
  for (const Case& c : cases) {
    const std::optional<WindowsCodePage> page = windowsCodePageOf(c.page);
    ASSERT_TRUE(page.has_value()) << c.page;
    EXPECT_EQ(windowsCodePoint(*page, c.byte), c.codePoint) << c.page << " " << int(c.byte);
  }
  // A byte a page leaves undefined stands for itself, as in Windows-1252.
  EXPECT_EQ(windowsCodePoint(WindowsCodePage::cp1253, 0xAA), 0xAAu);
  EXPECT_EQ(windowsCodePoint(WindowsCodePage::cp1251, 0x98), 0x98u);
  for (int32_t unknown : {0, 932, 936, 949, 950, 65001, -1}) EXPECT_FALSE(windowsCodePageOf(unknown).has_value());
}

}  // namespace
}  // namespace ravlin

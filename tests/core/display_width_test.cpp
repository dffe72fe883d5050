// Columns on screen: the generated tables read as the Unicode character
// database says, at their edges too.
#include "core/display_width.h"

#include <gtest/gtest.h>

#include <string>

namespace ravlin {
namespace {

std::string utf8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | cp >> 6);
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | cp >> 12);
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | cp >> 18);
    s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

TEST(DisplayWidth, CodePoints) {
  struct Case {
    uint32_t cp;
    uint32_t columns;
  };
  const Case cases[] = {
      {'a', 1},      {0xE9, 1},     {0xAD, 0},  // é; the soft hyphen is a format character
      {0x2FF, 1},    {0x300, 0},    {0x36F, 0}, {0x370, 1},  // the combining diacritics block
      {0x20DD, 0},   // an enclosing mark (Me)
      {0x200B, 0},   {0x200D, 0},   {0xFEFF, 0},  // zero-width space, joiner, byte order mark (Cf)
      {0x10FF, 1},   {0x1100, 2},   {0x115F, 2}, {0x1160, 1},  // Hangul leading jamo are wide
      {0x3000, 2},   {0x3042, 2},   {0x4E00, 2}, {0x9FFF, 2},  // ideographic space, hiragana, ideographs
      {0x3099, 0},   // a combining kana mark: a mark, though in a wide block
      {0xAC00, 2},   {0xD7A3, 2},   {0xD7A4, 1},  // Hangul syllables and the first past them
      {0xFF01, 2},   {0xFF61, 1},   // fullwidth and halfwidth forms
      {0x2615, 2},   {0x1F600, 2},  {0x1D49C, 1},  // hot beverage, an emoji; a mathematical letter
      {0xE01EF, 0},  // a variation selector supplement (Mn)
      {0x3FFFD, 2},  // unassigned, in a plane that defaults to wide
      {0x10FFFF, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(codePointWidth(c.cp), c.columns) << std::hex << c.cp;
}

TEST(DisplayWidth, Texts) {
  EXPECT_EQ(displayWidth(""), 0u);
  EXPECT_EQ(displayWidth("plain"), 5u);
  EXPECT_EQ(displayWidth("Café crème"), 10u);
  EXPECT_EQ(displayWidth("Cafe\xCC\x81"), 4u);
  EXPECT_EQ(displayWidth("東京の価格"), 10u);
  // A byte that starts no well-formed sequence is one column.
  EXPECT_EQ(displayWidth("a\xFF" "b\xE6\x9D"), 5u);
  // No character is wider than its encoding is long, so padding by columns
  // never asks for fewer bytes than a cell has.
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string s = utf8(cp);
    ASSERT_EQ(displayWidth(s), codePointWidth(cp)) << std::hex << cp;
    ASSERT_LE(codePointWidth(cp), s.size()) << std::hex << cp;
  }
}

}  // namespace
}  // namespace ravlin

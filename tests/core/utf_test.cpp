#include "core/utf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ravlin {
namespace {

TEST(Utf8, ValidationTable) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii text that is longer than eight bytes", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", true},        // euro sign, emoji
      {"\xF4\x8F\xBF\xBF", true},                    // U+10FFFF
      {"\xC3\x28", false},                            // bad continuation
      {"\xC0\xAF", false},                            // overlong "/"
      {"\xE0\x80\xAF", false},                        // overlong, three bytes
      {"\xED\xA0\x80", false},                        // surrogate U+D800
      {"\xF4\x90\x80\x80", false},                    // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},                                // lone continuation
      {"abcdefg\xE2\x82", false},                     // truncated at the end
      {"abcdefgh\xFF", false},                        // after the fast path
      {std::string("a\0b", 3), true},
  };
  for (const Case& c : cases) EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.bytes;
}

// Long texts are checked in blocks; a sequence must be judged the same at
// every offset, across block edges and when cut off by the end of the text.
TEST(Utf8, ValidationDoesNotDependOnTheOffset) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"\xC3\xA9", true},          {"\xE2\x82\xAC", true},     {"\xF0\x9F\x98\x80", true},
      {"\xED\x9F\xBF", true},      {"\xF4\x8F\xBF\xBF", true}, {"\xE0\xA0\x80", true},
      {"\xC1\xBF", false},          {"\xE0\x9F\xBF", false},     {"\xED\xA0\x80", false},
      {"\xF0\x8F\xBF\xBF", false}, {"\xF4\x90\x80\x80", false}, {"\xF5\x80\x80\x80", false},
      {"\xC3\xA9\xA9", false},      {"\xE2\x82", false},         {"\xF0\x9F\x98", false},
      {"\xBF", false},              {"\xFF", false},
  };
  for (const Case& c : cases) {
    for (size_t before = 0; before <= 70; ++before) {
      for (size_t after : {0, 1, 3, 17, 64}) {
        std::string text = std::string(before, 'a') + c.bytes + std::string(after, 'b');
        EXPECT_EQ(isValidUtf8(text), c.valid) << "offset " << before << " tail " << after;
      }
    }
  }
}

TEST(Utf16, ConvertsPairsAndKeepsLoneSurrogates) {
  Arena arena;
  struct Case {
    std::vector<uint16_t> units;
    std::string utf8;
  };
  const Case cases[] = {
      {{'a', '/', 'b'}, "a/b"},
      {{0x00E9}, "\xC3\xA9"},
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {{0xD800}, "\xED\xA0\x80"},               // lone high surrogate
      {{0xDC80, 'x'}, "\xED\xB2\x80x"},          // lone low surrogate
      {{0xDE00, 0xD83D}, "\xED\xB8\x80\xED\xA0\xBD"},  // reversed pair stays two
      {{0xFFFF}, "\xEF\xBF\xBF"},
  };
  for (const Case& c : cases) {
    auto out = utf16ToWtf8(arena, c.units.data(), c.units.size());
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(std::string(*out), c.utf8);
  }
}

}  // namespace
}  // namespace ravlin

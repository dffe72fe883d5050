#include "core/display_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/utf.h"
#include "support/failing_allocator.h"

namespace ravlin {
namespace {

#define FFFD "\xEF\xBF\xBD"

TEST(DisplayText, ValidTextIsReturnedItself) {
  Arena arena;
  for (std::string_view text : {std::string_view{}, std::string_view("out/report.md"),
                                std::string_view("caf\xC3\xA9/\xF0\x9F\x93\x84.md")}) {
    auto shown = displayText(arena, text);
    ASSERT_TRUE(shown.ok());
    EXPECT_EQ(shown->data(), text.data());
    EXPECT_EQ(shown->size(), text.size());
  }
  EXPECT_EQ(arena.bytesHeld(), 0u);
}

TEST(DisplayText, ReplacesEachInvalidSequence) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"caf\xFF.md", "caf" FFFD ".md"},
      // An undecodable byte as Python passes it (U+DCFF), and a lone high
      // surrogate: one replacement each.
      {"caf\xED\xB3\xBF.md", "caf" FFFD ".md"},
      {"\xED\xA0\x80x", FFFD "x"},
      // A cut-off sequence is one maximal subpart, also at the end.
      {"a\xE2\x82" "b", "a" FFFD "b"},
      {"a\xF0\x9F\x93", "a" FFFD},
      {"\xED\xA0", FFFD FFFD},
      // Bytes that can never start a sequence, overlong and too-large forms.
      {"\xC0\xAF", FFFD FFFD},
      {"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
      {"\x80\xBF", FFFD FFFD},
      // Valid neighbours are kept untouched.
      {"\xC3\xA9\xFF\xC3\xA9", "\xC3\xA9" FFFD "\xC3\xA9"},
  };
  Arena arena;
  for (const Case& c : cases) {
    auto shown = displayText(arena, c.in);
    ASSERT_TRUE(shown.ok());
    EXPECT_EQ(std::string(*shown), std::string(c.out)) << ::testing::PrintToString(std::string(c.in));
  }
}

TEST(DisplayText, AlwaysGivesValidUtf8) {
  std::mt19937 rng(7);
  Arena arena;
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(rng() % 12, '\0');
    for (char& b : bytes) b = static_cast<char>(0x7E + rng() % 0x82);
    auto shown = displayText(arena, bytes);
    ASSERT_TRUE(shown.ok());
    ASSERT_TRUE(isValidUtf8(*shown));
  }
}

TEST(DisplayText, OutOfMemory) {
  testing::FailingAllocator failing(0);
  Arena arena(failing.allocator());
  auto shown = displayText(arena, "\xFF");
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(shown.error(), Error::OutOfMemory);
}

}  // namespace
}  // namespace ravlin

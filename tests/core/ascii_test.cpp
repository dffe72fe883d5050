#include "core/ascii.h"

#include <gtest/gtest.h>

namespace ravlin {
namespace {

TEST(Ascii, CaseFoldsAsciiLettersOnly) {
  EXPECT_TRUE(asciiEqualIgnoreCase("Heading", "hEADING"));
  EXPECT_TRUE(asciiEqualIgnoreCase("", ""));
  EXPECT_FALSE(asciiEqualIgnoreCase("Heading", "Headings"));
  EXPECT_FALSE(asciiEqualIgnoreCase("a", "b"));
  // "@" and "`" sit next to the letters; the bytes of "É" are not folded.
  EXPECT_FALSE(asciiEqualIgnoreCase("@", "`"));
  EXPECT_FALSE(asciiEqualIgnoreCase("[", "{"));
  EXPECT_FALSE(asciiEqualIgnoreCase("\xC3\x89", "\xC3\xA9"));
  EXPECT_TRUE(asciiStartsWithIgnoreCase("Heading 1", "heading "));
  EXPECT_FALSE(asciiStartsWithIgnoreCase("Head", "heading"));
  EXPECT_TRUE(asciiEndsWithIgnoreCase("image.PNG", ".png"));
  EXPECT_FALSE(asciiEndsWithIgnoreCase("png", ".png"));
}

}  // namespace
}  // namespace ravlin

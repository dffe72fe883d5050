/*
 * Tests the helpers that read attributes from the text after a tag name. findRawHtmlAttribute
 * returns a name's first value undecoded, and findHtmlAttribute decodes references into a buffer.
 * parseSpanAttribute clamps a span, and parseHtmlInteger reads an integer as browsers do.
 */
#include "readers/html/html_attributes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/arena.h"

namespace ravlin {
namespace {

TEST(HtmlAttributes, FindsTheFirstValueOfAName) {
  struct Case {
    std::string_view attributes;
    std::string_view name;
    std::optional<std::string_view> raw;
  };
  // Names match without regard to case and only whole, so data-class is not class. A valueless
  // attribute gives "". An unclosed quote runs to the end. A quoted value may touch the next name,
  // and spaces may surround "=".
  const Case cases[] = {
      {R"( class="a b")", "class", "a b"},
      {" CLASS=x", "class", "x"},
      {" id=a id=b", "id", "a"},
      {" hidden class=c", "hidden", ""},
      {" hidden class=c", "class", "c"},
      {R"( title="x)", "title", "x"},
      {R"( a='1'b="2" c = 3)", "b", "2"},
      {R"( a='1'b="2" c = 3)", "c", "3"},
      {R"( alt='it"s' x)", "alt", "it\"s"},
      {" =x class=c", "class", std::nullopt},
      {" data-class=c", "class", std::nullopt},
      {"", "class", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(findRawHtmlAttribute(c.attributes, c.name), c.raw) << c.attributes;
}

TEST(HtmlAttributes, DecodesValuesAsAttributes) {
  Arena arena;
  ByteBuffer decoded(&arena);
  // In attribute context &copy= stays literal because the legacy name runs into "=", while &amp;
  // still decodes.
  auto value = findHtmlAttribute(decoded, R"( href="?a=1&amp;b=2&copy=3" alt='&lt;x&gt;')", "href");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, std::optional<std::string_view>("?a=1&b=2&copy=3"));
  value = findHtmlAttribute(decoded, R"( alt='&lt;x&gt;')", "alt");
  EXPECT_EQ(*value, std::optional<std::string_view>("<x>"));
  value = findHtmlAttribute(decoded, R"( alt='&lt;x&gt;')", "src");
  EXPECT_EQ(*value, std::nullopt);
}

TEST(HtmlAttributes, ReadsSpans) {
  struct Case {
    std::string_view attributes;
    uint32_t span;
  };
  // The third argument caps the span and the fourth replaces a zero: 5000 gives 1000 and "0" or
  // "00" gives 7. Missing, non-numeric or referenced values give 1. An underscore between digits
  // is skipped, so "1_0" reads 10.
  const Case cases[] = {
      {R"( rowspan="3")", 3}, {R"( rowspan="0")", 7}, {" rowspan=5000", 1000}, {" rowspan=99999999999999", 1000},
      {" rowspan=x", 1},      {"", 1},                {" rowspan=1_0", 10},    {" rowspan=+7", 7},
      {" rowspan=_1", 1},     {" rowspan=1_", 1},     {" rowspan=", 1},        {" rowspan=&#50;", 1},
      {" rowspan=00", 7},     {" rowspan=1000", 1000},
  };
  for (const Case& c : cases) EXPECT_EQ(parseSpanAttribute(c.attributes, "rowspan", 1000, 7), c.span) << c.attributes;
  // An overflowing number clamps to the cap, here 65534.
  EXPECT_EQ(parseSpanAttribute(" rowspan=99999999999999", "rowspan", 65534, 0), 65534u);
}

TEST(HtmlAttributes, ReadsIntegersAsBrowsersDo) {
  struct Case {
    std::string_view attributes;
    std::optional<int64_t> value;
  };
  // Leading white space, a form feed included, and a sign are accepted, and trailing bytes are
  // ignored. Overflow saturates at the int64 bounds, and a missing or valueless attribute gives
  // nullopt.
  const Case cases[] = {
      {" start=5", 5},
      {R"( start=" -3x")", -3},
      {" start=+0", 0},
      {" start=\f7", 7},
      {" start=x", std::nullopt},
      {" start=-", std::nullopt},
      {" start", std::nullopt},
      {"", std::nullopt},
      {" start=99999999999999999999", INT64_MAX},
      {" start=-99999999999999999999", INT64_MIN},
      {" start=-9223372036854775808", INT64_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(parseHtmlInteger(c.attributes, "start"), c.value) << c.attributes;
}

}  // namespace
}  // namespace ravlin

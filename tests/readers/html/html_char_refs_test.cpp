/*
 * Tests decodeCharRefs, which appends text to a ByteBuffer with named and numeric references
 * replaced, in text or attribute context. The cases cover references left as written, the remapped
 * range 128 to 159, the attribute rule for legacy names, UTF-8 validity and running out of memory.
 */
#include "readers/html/html_char_refs.h"

#include <gtest/gtest.h>

#include <string>

#include "core/arena.h"
#include "core/utf.h"
#include "support/failing_allocator.h"

namespace ravlin {
namespace {

// Each call has its own arena and buffer, so no output carries over between cases.
std::string decode(std::string_view text, CharRefContext context = CharRefContext::text) {
  Arena arena;
  ByteBuffer out(&arena);
  EXPECT_TRUE(decodeCharRefs(out, text, context).ok());
  return std::string(out.view());
}

TEST(HtmlCharRefs, DecodesNamedAndNumericReferences) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Zero, a surrogate and values past the Unicode range stay as written. Underscores between
  // digits, a plus sign and leading zeros are accepted. "&notit;" falls back to the legacy prefix
  // "not", and "&ampx" to "&amp".
  const Case cases[] = {
      {"&lt;&#65;&#x42;&#0;&#xD800;&#x110000;&amp", "<AB&#0;&#xD800;&#x110000;&"},
      {"&#6_5; &#+65; &#x4_1; &#X41; &#0065;", "A A A A A"},
      {"&#x; &#; &#_65; &#65_; &#6__5; &#6a; &#99999999;", "&#x; &#; &#_65; &#65_; &#6__5; &#6a; &#99999999;"},
      {"&notin; &notit; &ampx &Amp; & &", "∉ ¬it; &x &Amp; & &"},
      {"&NotNestedGreaterGreater; &fjlig;", "\u2AA2\u0338 fj"},
      // A body of 32 bytes or more is never looked up whole; its prefixes of
      // 6 to 2 bytes still are.
      {"&ampxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx;", "&xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx;"},
      {"&CounterClockwiseContourIntegral;", "\u2233"},
      // 128 to 159 as Windows-1252, the undefined five as themselves.
      {"&#128;&#x85;&#146;&#150;&#151;&#153;&#159;", "€…’–—™Ÿ"},
      {"&#129;&#141;&#143;&#144;&#157;&#127;&#160;", "\u0081\u008D\u008F\u0090\u009D\u007F\u00A0"},
      {"plain text", "plain text"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.in), c.out) << c.in;
}

TEST(HtmlCharRefs, AttributesKeepLegacyNamesThatRunOn) {
  struct Case {
    std::string_view in;
    std::string_view text;
    std::string_view attribute;
  };
  // A legacy name without a semicolon decodes in text whatever follows. In an attribute it stays
  // literal before "=" or a letter, but decodes before a space, "-" or the end.
  const Case cases[] = {
      {"?a=1&copy=2", "?a=1©=2", "?a=1&copy=2"},
      {"?a=1&notify", "?a=1¬ify", "?a=1&notify"},
      {"&amp;b", "&b", "&b"},
      {"&copy;", "©", "©"},
      {"&copy &copy", "© ©", "© ©"},
      {"&copy-", "©-", "©-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.in), c.text) << c.in;
    EXPECT_EQ(decode(c.in, CharRefContext::attribute), c.attribute) << c.in;
  }
}

// Whatever the bytes, valid UTF-8 in gives valid UTF-8 out.
TEST(HtmlCharRefs, KeepsTextValid) {
  std::string text;
  // The decimal digits are also written after "&#x" and so are read as hex: v = 97 yields
  // "&#x97;". The steps of 97 pass 0x10FFFF into invalid values.
  for (uint32_t v = 0; v < 0x11100; v += 97) text += "&#" + std::to_string(v) + ";&#x" + std::to_string(v) + ";";
  text += "&am&#;&;&&&#x;&#xffffffff;&#1114112;&#55296;";
  const std::string out = decode(text);
  EXPECT_TRUE(isValidUtf8(out));
}

TEST(HtmlCharRefs, ReturnsOutOfMemory) {
  const std::string text(100000, 'x');
  // With the allocator failing from its first request, appending 100000 bytes and a reference must
  // end in OutOfMemory.
  testing::FailingAllocator failing(0);
  Arena arena(failing.allocator());
  ByteBuffer out(&arena);
  EXPECT_EQ(decodeCharRefs(out, text + "&amp;").error(), Error::OutOfMemory);
}

}  // namespace
}  // namespace ravlin

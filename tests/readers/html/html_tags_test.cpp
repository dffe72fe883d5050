/*
 * Checks the HTML tag table both ways: each tag's name must find that tag again, while names one
 * byte off, empty names and differently cased names must find HtmlTag::other. The second test pins
 * a few end-tag matches.
 */
#include "readers/html/html_tags.h"

#include <gtest/gtest.h>

#include <string>

namespace ravlin {
namespace {

TEST(HtmlTags, FindsEveryNameAndNothingElse) {
  // Casting each index below kHtmlTagCount to HtmlTag relies on the tags being numbered from zero
  // without gaps.
  for (uint32_t i = 0; i < kHtmlTagCount; ++i) {
    const auto tag = static_cast<HtmlTag>(i);
    EXPECT_EQ(findHtmlTag(htmlTagName(tag)), tag) << htmlTagName(tag);
    // One byte more or less is another name.
    const std::string name(htmlTagName(tag));
    EXPECT_EQ(findHtmlTag(name + "x"), HtmlTag::other) << name;
    // A trailing NUL must not match, so the lookup has to compare the whole length rather than
    // stop at a terminator.
    EXPECT_EQ(findHtmlTag(name + std::string(1, '\0')), HtmlTag::other) << name;
    if (name.size() > 1) {
      // A shortened name can itself be another tag, so the test only requires a different result.
      EXPECT_NE(findHtmlTag(name.substr(0, name.size() - 1)), tag) << name;
    }
  }
  for (const char* name :
       {"", "x", "blockquotes", "figcaptio", "figcaptions", "template_", "H1", "abcdefghijklmnopqrstuvwx"}) {
    EXPECT_EQ(findHtmlTag(name), HtmlTag::other) << name;
  }
}

TEST(HtmlTags, EndTagsMatchTheirFamilies) {
  EXPECT_EQ(htmlMatchTag(HtmlTag::h4), HtmlTag::h1);
  EXPECT_EQ(htmlMatchTag(HtmlTag::th), HtmlTag::td);
  EXPECT_EQ(htmlMatchTag(HtmlTag::tfoot), HtmlTag::tbody);
  EXPECT_EQ(htmlMatchTag(HtmlTag::thead), HtmlTag::thead);
  EXPECT_EQ(htmlMatchTag(HtmlTag::section), HtmlTag::section);
}

}  // namespace
}  // namespace ravlin

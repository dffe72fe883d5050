/*
 * Table-driven checks of two chapter helpers: xhtmlChapterWhole says whether an XHTML text ends
 * with its root element closed, and withoutBrokenMarkup drops markup cut short at its end. Each
 * row passes its label or input to the failure message, so a failing case names itself.
 */
#include "readers/epub/epub_chapter.h"

#include <gtest/gtest.h>

#include <string>

namespace ravlin {
namespace {

TEST(EpubChapter, WholeWhenItsRootCloses) {
  const std::string head = "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>x</p>";
  struct Case {
    const char* what;
    std::string xhtml;
    bool whole;
  };
  // Whole only once the root's end tag is complete. Anything after it may be white space, comments
  // or instructions, but a comment left open fails. A byte-order mark, comments and a DOCTYPE
  // whose subset holds ">" may come before the root.
  const Case cases[] = {
      {"closed", head + "</body></html>\n", true},
      {"a byte-order mark, comments and a document type with a subset first",
       "\xEF\xBB\xBF<!-- a --><!DOCTYPE html [<!ENTITY e \"x>\">]>" + head + "</body></html>", true},
      {"white space inside the end tag, a comment and an instruction after it",
       head + "</body></html \n><!-- end -->\n<?pi x?>\n", true},
      {"a prefixed root", "<h:html xmlns:h=\"u\"><h:p/></h:html>", true},
      {"a root that is one empty element", "<html/>", true},
      {"emptied", "", false},
      {"a prolog and nothing more", "<?xml version=\"1.0\"?>\n<!DOCTYPE html>\n", false},
      {"text alone", "just text", false},
      {"cut in the root's start tag", "<html xmlns=\"http://www.w3", false},
      {"cut inside an element", head.substr(0, head.size() - 3), false},
      {"cut after the body", head + "</body>", false},
      {"cut inside the root's end tag", head + "</body></htm", false},
      {"ending with another element's end tag", head + "</body></htmlx>", false},
      {"a comment cut short at the end", head + "</body></html><!-- cut", false},
  };
  for (const Case& c : cases) EXPECT_EQ(xhtmlChapterWhole(c.xhtml), c.whole) << c.what;
}

TEST(EpubChapter, ACutTagIsNoText) {
  struct Case {
    const char* xhtml;
    const char* kept;
  };
  // Cut markup is dropped back to the "<" that began it, while cut text such as "Tw" stays.
  const Case cases[] = {
      {"<html><body><p>One</p><p>Tw", "<html><body><p>One</p><p>Tw"},
      {"<html><body><p>One</p><p class=\"a", "<html><body><p>One</p>"},
      {"<html><body><p>One</p></bo", "<html><body><p>One</p>"},
      {"<?xml version=\"1.0\"?>\n<h", "<?xml version=\"1.0\"?>\n"},
      {"<html><body><!-- cut", "<html><body>"},
      // HTML reads a "<" or "</" that ends a page as text; in XHTML it is
      // markup cut short.
      {"<html><body><p>One</p><", "<html><body><p>One</p>"},
      {"<html><body><p>One</p></", "<html><body><p>One</p>"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(withoutBrokenMarkup(c.xhtml), c.kept) << c.xhtml;
}

}  // namespace
}  // namespace ravlin

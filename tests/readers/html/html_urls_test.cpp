/*
 * Resolves each reference against a base directory with resolveRelativeUrl and compares the result
 * with a table of expected paths.
 */
#include "readers/html/html_urls.h"

#include <gtest/gtest.h>

#include <string>

#include "core/arena.h"

namespace ravlin {
namespace {

TEST(HtmlUrls, JoinsRelativeUrlsWithTheBaseDirectory) {
  struct Case {
    std::string_view base;
    std::string_view url;
    std::string_view resolved;
  };
  // The cases show dot segments and doubled slashes collapsing, and climbing above the root
  // stopping there. Query and fragment are kept and percent-encoded dots are left alone. A colon
  // before any slash, a leading slash, a lone fragment or an empty base returns the reference
  // unchanged.
  const Case cases[] = {
      {"OEBPS/text", "../img/a.png", "OEBPS/img/a.png"},
      {"OEBPS/text", "./a.png", "OEBPS/text/a.png"},
      {"OEBPS/text", "../../../a.png", "a.png"},
      {"OEBPS/text", "a.png?x=1#f", "OEBPS/text/a.png?x=1#f"},
      {"OEBPS/text", "a//b/./c/..", "OEBPS/text/a/b"},
      {"OEBPS/./text/", "a", "OEBPS/text/a"},
      {"OEBPS/text", "%2E%2E/a", "OEBPS/text/%2E%2E/a"},
      {"OEBPS/text", "a:b/c", "a:b/c"},
      {"OEBPS/text", "b/c:d", "OEBPS/text/b/c:d"},
      {"OEBPS/text", "file:y.png", "file:y.png"},
      {"OEBPS/text", "mailto:x@example.com", "mailto:x@example.com"},
      {"OEBPS/text", "/y.png", "/y.png"},
      {"OEBPS/text", "//cdn/y.png", "//cdn/y.png"},
      {"OEBPS/text", "#f", "#f"},
      {"OEBPS/text", "", ""},
      {"", "../img/a.png", "../img/a.png"},
  };
  Arena arena;
  // One buffer serves every case, and each result is compared before the next call.
  ByteBuffer out(&arena);
  for (const Case& c : cases) {
    auto resolved = resolveRelativeUrl(out, c.base, c.url);
    ASSERT_TRUE(resolved.ok());
    EXPECT_EQ(*resolved, c.resolved) << c.base << " + " << c.url;
  }
}

}  // namespace
}  // namespace ravlin

// cmark-gfm as a test oracle: renders Markdown to HTML with the extensions
// of our output dialect (tables, strikethrough, autolinks, footnotes).
#pragma once

#include <string>
#include <string_view>

namespace ravlin::testing {

// True when /usr/bin/cmark-gfm can be run.
bool cmarkAvailable();

// The HTML of `markdown`, raw HTML passed through (--unsafe) so that a tag
// that should have been escaped shows as a tag. Without `autolinks`, the
// addresses in text stay text. Fails the current test and returns "" when
// cmark-gfm cannot be run.
std::string renderGfm(std::string_view markdown, bool autolinks = true);

// The HTML without its line breaks between tags (a line break inside text
// becomes a space): compare structure on one line.
std::string squashHtml(std::string_view html);

}  // namespace ravlin::testing

// Whether a chapter's file is whole. The HTML reader reads whatever a
// chapter holds and closes what is left open, so a file cut short reads as
// a shorter chapter: only its end tells.
#pragma once

#include <string_view>

namespace ravlin {

// Whether the XHTML `xhtml` has a root element and ends with that element's
// end tag, with only white space, comments and processing instructions
// after it. A file emptied, or cut short anywhere before its last tag, is
// not whole; nothing else is checked.
bool xhtmlChapterWhole(std::string_view xhtml);

// `xhtml` without the markup its end breaks off in (from its last "<" when
// no ">" follows it): a tag cut short is no text of the chapter. The HTML
// reader drops a tag the page ends in as well, but as HTML it keeps a
// final "<" or "</" as text and says that a comment runs to the end, where
// in a cut XHTML file both are markup the chapter's own report covers.
std::string_view withoutBrokenMarkup(std::string_view xhtml);

}  // namespace ravlin

// Layout reconstruction: the text lines of all pages, in drawing order,
// become headings, paragraphs and tables; the images drawn between them
// become image paragraphs. Tables come from ruled grids first, then from
// runs of lines whose pieces stand in aligned columns. Lines larger than
// the body text are headings; consecutive lines close enough together are
// joined into one paragraph or heading. Each block carries its page as
// provenance and its position as a layout row.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "document/reader_input.h"
#include "readers/pdf/pdf_content.h"

namespace ravlin {

// Builds the document from what the interpreter collected. The first error
// of a builder operation (OutOfMemory, DepthLimitExceeded, LimitExceeded)
// ends it. Adds no report.
[[nodiscard]] Status reconstructPdfLayout(ReaderInput& input, const PdfContentState& state);

// Whether `text` is a list item's marker: a bullet character, or a number
// or letter followed by "." or ")" (or enclosed in parentheses).
bool isPdfListMarker(std::string_view text);

}  // namespace ravlin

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

#include "core/arena.h"
#include "core/result.h"
#include "document/reader_input.h"
#include "readers/pdf/pdf_content.h"

namespace ravlin {

// Builds the document from what the interpreter collected. The first error
// of a builder operation (OutOfMemory, DepthLimitExceeded, LimitExceeded)
// ends it. Adds no report.
[[nodiscard]] Status reconstructPdfLayout(ReaderInput& input, const PdfContentState& state);

// The body text's size: the median of the lines' sizes (the upper of the
// two middle ones), or 12 when that is not above 0.5. OutOfMemory.
[[nodiscard]] Result<double> pdfBodySize(const PdfContentState& state, Arena& scratch);

// The heading level of `line` in text of `body` size: 1 from 1.6 times the
// body size, 2 from 1.35 times, 3 from 1.12 times when all its text is
// bold; 0 for body text.
uint8_t pdfHeadingLevel(const PdfTextLine& line, double body);

// Whether a line `gap` below the one before it on its page, of `size`, is
// close enough to go on the same heading or paragraph.
bool pdfLinesClose(bool heading, double size, double gap);

// Whether `text` is a list item's marker: a bullet character, or a number
// or letter followed by "." or ")" (or enclosed in parentheses).
bool isPdfListMarker(std::string_view text);

}  // namespace ravlin

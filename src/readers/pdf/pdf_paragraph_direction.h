// The direction of paragraphs holding right-to-left text. A page draws
// such text as it looks; which way each of its lines reads depends on the
// paragraph around it, and is decided once for the whole paragraph so
// that its lines never flip apart: from the side its lines align to (a
// right-to-left paragraph is flush right, or justified with its last line
// on the right), and where that tells nothing, from the strong letters of
// all its lines; lines that align to opposite sides are no one paragraph.
#pragma once

#include "core/result.h"
#include "readers/pdf/pdf_content.h"

namespace ravlin {

// Puts every line the interpreter kept as drawn (PdfTextLine::asDrawn)
// into reading order, in place: its text and runs are replaced. The
// paragraphs are the lines the layout would join (same page and kind,
// close together). OutOfMemory, LimitExceeded past 2^32 runs.
[[nodiscard]] Status orderPdfParagraphs(PdfContentState& state);

}  // namespace ravlin

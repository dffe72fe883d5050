// The AsciiDoc reader: a line-oriented reader of the part of the format
// people write most. Section titles, paragraphs, nested bullet and numbered
// lists, listing and literal blocks, example, sidebar and quote blocks,
// admonition paragraphs, block attribute lines, document attributes (as
// metadata), thematic breaks, block images, comments (skipped), tables (as
// their lines), and the inline markup of asciidoc_inlines.h. Markup it does not know stays text; no other file is
// ever read.
#pragma once

#include "core/result.h"
#include "document/reader_input.h"

namespace ravlin {

// Reads the whole memory input (a file source is a programming error) into
// `input.builder`. Returns success, with one "asciidoc.include-refused"
// warning counting the include directives it dropped; Malformed after
// adding "asciidoc.invalid-utf8" (not UTF-8, or NUL bytes); or the error of
// the builder (LimitExceeded, DepthLimitExceeded, OutOfMemory) or of the
// collector, unchanged. Scratch comes from `input.arena` and is given back
// on every path.
[[nodiscard]] Status readAsciiDoc(ReaderInput& input);

}  // namespace ravlin

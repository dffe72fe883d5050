// The RTF reader: one forward pass of a tolerant tokenizer over the whole
// document in memory. RTF has no block structure of its own: paragraph
// properties describe each paragraph, and the reader turns them into
// paragraphs, headings, nested lists and tables when the paragraph's first
// content arrives. Footnote bodies are set aside during the pass and built
// after the document body by fresh parsers.
#pragma once

#include "core/result.h"
#include "document/reader_input.h"

namespace ravlin {

// The RTF driver's entry: reads `input.source` (a memory source; a file
// source is a programming error) through `input.builder`.
//
// Returns success (with notes and warnings for unknown control words,
// dropped pictures and objects, flattened nested tables); Malformed after
// "rtf.not-rtf" when the input does not begin with "{\rtf"; LimitExceeded
// after "rtf.groups-too-deep" when more than 128 groups are open at once;
// the builder's LimitExceeded or OutOfMemory unchanged, and its
// DepthLimitExceeded as LimitExceeded of max_depth (recorded in the
// builder's limitHit); or a failing addReport's error. After an error nodes may still be open:
// the caller must stop. Its scratch comes from a private arena over
// `input.arena`'s allocator, freed on every path.
[[nodiscard]] Status readRtf(ReaderInput& input);

}  // namespace ravlin

// The plain-text reader: paragraphs separated by blank lines, lines inside a
// paragraph joined by soft breaks.
#pragma once

#include "core/result.h"
#include "document/reader_input.h"

namespace ravlin {

// Builds the input's paragraphs through `input.builder`. The source must be
// a memory source holding the whole input (a file source is a programming
// error). One UTF-8 byte order mark at the start is skipped, not read as
// text.
//
// Returns success; Malformed after adding "text.invalid-utf8" when the bytes
// are not UTF-8; or the builder's or collector's error unchanged
// (OutOfMemory, LimitExceeded, DepthLimitExceeded), without a report of its
// own. Allocates nothing besides what the builder stores.
[[nodiscard]] Status readText(ReaderInput& input);

}  // namespace ravlin

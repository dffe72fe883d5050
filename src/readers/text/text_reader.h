// The plain-text reader: paragraphs separated by blank lines, lines inside a
// paragraph joined by soft breaks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result.h"
#include "document/bulk_text.h"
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
// own. Allocates nothing besides what the builder stores, and for a read
// in pieces a little scratch from `input.arena` (when there is one), given
// back before it returns.
//
// A large input is read in pieces on the calling thread and on helper
// threads while cores are idle (see platform/helpers.h), with the same
// Document as a read on one thread.
[[nodiscard]] Status readText(ReaderInput& input);

// readText with the split given (its pieces are cut after blank lines):
// tests lower minBytes to take the piece path on small inputs.
[[nodiscard]] Status readTextSplit(ReaderInput& input, const BulkReadSplit& split);

}  // namespace ravlin

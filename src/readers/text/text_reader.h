// The plain-text reader: paragraphs separated by blank lines, lines inside a
// paragraph joined by soft breaks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result.h"
#include "document/inline_payloads.h"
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

// How readText shares out a large input.
struct TextReadSplit {
  // Inputs smaller than this are read on the calling thread alone.
  uint64_t minBytes;
  // Pieces to aim for (at most 64), cut after blank lines.
  uint32_t pieces;
  // Helper threads to ask for; zero reads every piece on the calling
  // thread (and then also when no core is idle).
  size_t maxHelpers;
  // Pieces adding fewer inline nodes than this are committed by the calling
  // thread alone.
  uint64_t minSlicedCommit = InlinePayloads::kMinSlicedCommit;
};
TextReadSplit defaultTextReadSplit();

// readText with the split given: tests lower minBytes to take the piece
// path on small inputs.
[[nodiscard]] Status readTextSplit(ReaderInput& input, const TextReadSplit& split);

}  // namespace ravlin

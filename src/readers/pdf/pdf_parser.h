// PDF objects from tokens: numbers, strings, names, arrays, dictionaries,
// booleans, null and references, nested up to a depth limit.
#pragma once

#include <cstdint>

#include "core/arena.h"
#include "core/result.h"
#include "core/vec.h"
#include "readers/pdf/pdf_lexer.h"
#include "readers/pdf/pdf_value.h"

namespace ravlin {

// The parser's working stacks (open containers and their items). The owner
// keeps one and lends it to every parse, so that the buffers are reused
// instead of allocated per object; parses never nest, so one is enough.
struct PdfParseStacks {
  struct Frame {
    uint64_t firstItem;
    bool dict;
  };
  explicit PdfParseStacks(Arena* scratch) : items(scratch), frames(scratch) {}
  Vec<PdfValue> items;
  Vec<Frame> frames;
};

// Reads one complete object at the lexer's position and leaves the position
// just after it. Containers are allocated from the lexer's arena; names and
// keywords may be views into the lexer's bytes.
//
// A top-level integer in 0..4294967295 followed by an integer in 0..65535
// and the keyword R is a reference; otherwise the position after the first
// integer is kept and the integer is the result.
//
// Errors: Malformed (a token error, a close without its open, R without two
// fitting integers, any other keyword or the end inside an object);
// LimitExceeded when a container would open with `maxDepth` already open;
// OutOfMemory. After an error the position has moved past at least the
// first token (unless that token was the end), so a caller may read on.
Result<PdfValue> parsePdfObject(PdfLexer& lexer, uint32_t maxDepth, PdfParseStacks& stacks);

}  // namespace ravlin

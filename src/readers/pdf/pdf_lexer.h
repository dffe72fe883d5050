// The PDF tokenizer. One lexer serves the file body, decoded object streams
// and content streams.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/arena.h"
#include "core/error.h"

namespace ravlin {

enum class PdfTokenKind : uint8_t {
  integer = 0,
  real = 1,
  string = 2,
  name = 3,
  arrayOpen = 4,   // [
  arrayClose = 5,  // ]
  dictOpen = 6,    // <<
  dictClose = 7,   // >>
  keyword = 8,     // any bare word, and the one-byte texts ")", "{" and "}"
  end = 9,
};

struct PdfToken {
  PdfTokenKind kind = PdfTokenKind::end;
  // None, Malformed or OutOfMemory. A token with an error carries nothing
  // else worth reading.
  Error error = Error::None;
  int64_t integer = 0;
  double real = 0;
  // string: the decoded copy (in the lexer's arena); name: a view, or a copy
  // when "#" escapes were decoded; keyword: a view.
  std::string_view bytes;
};

// The bytes being read and a position into them. Callers save and restore
// `pos` to look ahead.
struct PdfLexer {
  std::string_view bytes;
  uint64_t pos = 0;
  Arena* arena = nullptr;  // decoded strings and escaped names are copied here

  bool atEnd() const { return pos >= bytes.size(); }
};

// NUL, TAB, LF, FF, CR and space.
bool isPdfWhiteSpace(uint8_t byte);
// % ( ) / < > [ ] { }
bool isPdfDelimiter(uint8_t byte);

// Hex digit pairs, high nibble first, white space skipped; a last unpaired
// digit is the high nibble of a final byte. Writes at most
// (digits.size() + 1) / 2 bytes to `out` and sets `*written`. False at the
// first byte that is neither a hex digit nor white space, whose index is
// left in `*bad`. Hex strings and ASCIIHexDecode share it.
bool decodePdfHex(std::string_view digits, char* out, size_t* written, size_t* bad);

// Reads the next token and moves past it. After a token with an error the
// position lies past the byte where that token began (never past the end of
// the bytes), so a caller that goes on reading always moves forward.
PdfToken nextPdfToken(PdfLexer& lexer);

// Moves past white space and "%" comments.
void skipPdfWhiteSpace(PdfLexer& lexer);

// After white space and comments, the keyword `word` (ending at white space,
// a delimiter or the end): moves past it and returns true. Anything else
// leaves the position unchanged and returns false; nothing is allocated,
// whatever follows.
bool takePdfKeyword(PdfLexer& lexer, std::string_view word);

}  // namespace ravlin

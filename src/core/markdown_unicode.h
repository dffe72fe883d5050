// What Markdown asks of Unicode beyond ASCII: which code points are
// punctuation or white space to the flanking of emphasis (the reader reads
// by it, the writer places its delimiters by it), and how a link label
// folds case. The tables come from scripts/gen/markdown_unicode.py.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/display_width_table.h"

namespace ravlin {

// Sorted, disjoint, all above U+007F: general categories P* and Zs.
extern const CodePointRange kMarkdownPunctuationRanges[];
extern const size_t kMarkdownPunctuationRangesCount;
extern const CodePointRange kMarkdownSpaceRanges[];
extern const size_t kMarkdownSpaceRangesCount;

// A code point whose full case folding differs from itself, and that
// folding's UTF-8 in kCaseFoldText. Sorted by code point.
struct CaseFold {
  uint32_t codePoint;
  uint16_t at;
  uint8_t length;
};
extern const char kCaseFoldText[];
extern const CaseFold kCaseFolds[];
extern const size_t kCaseFoldsCount;

// The code point that `sequence` encodes when it is one whole UTF-8
// sequence of two to four bytes, else kNotOneSequence.
inline constexpr uint32_t kNotOneSequence = 0xFFFFFFFF;
uint32_t decodeUtf8Sequence(std::string_view sequence);

// The bytes from `i` to the end of the sequence its byte begins: the lead
// byte and the continuation bytes after it, at most four in all.
size_t utf8SequenceAt(std::string_view text, size_t i);

// Unicode punctuation (P*) above ASCII; ASCII punctuation is the caller's.
bool isMarkdownPunctuation(uint32_t codePoint);

// Unicode white space (Zs) above ASCII.
bool isMarkdownSpace(uint32_t codePoint);

// The full case folding of `codePoint` as UTF-8, empty when it folds to
// itself.
std::string_view caseFoldOf(uint32_t codePoint);

inline bool isAsciiPunctuation(unsigned char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// What the flanking of a delimiter run sees of a code point: white space
// (ASCII white space and Unicode's space separators), punctuation (ASCII
// punctuation and Unicode's punctuation categories: "**Be.**（重庆）" is
// strong), or neither. The text's ends count as white space, and so does a
// sequence that does not decode.
enum class MarkdownFlank : uint8_t { space, punctuation, other };

// What flanking sees of the code point that ends before byte `i`, and of
// the one that starts at byte `i`.
MarkdownFlank markdownFlankBefore(std::string_view text, size_t i);
MarkdownFlank markdownFlankAt(std::string_view text, size_t i);

}  // namespace ravlin

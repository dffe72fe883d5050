/*
 * Classifies code points for the flanking of Markdown emphasis, and looks up a code point's case
 * folding. markdownFlankBefore and markdownFlankAt find the UTF-8 sequence on one side of a byte
 * offset, classify ASCII bytes directly, and decode anything else with decodeUtf8Sequence before a
 * binary search of the sorted punctuation and space range tables. caseFoldOf searches the sorted
 * fold table and returns a slice of the shared fold text.
 */
#include "core/markdown_unicode.h"

#include <algorithm>

namespace ravlin {

namespace {

// upper_bound finds the first range starting above codePoint, so only the range before it can hold
// it. Ranges are sorted and disjoint, so checking its `last` decides. Example: with ranges
// [0xA1,0xA1] and [0xA7,0xA7], 0xA7 lands past the end and matches the second range, while 0xA5
// stops at the second and fails against the first.
bool inRanges(const CodePointRange* ranges, size_t count, uint32_t codePoint) {
  const CodePointRange* end = ranges + count;
  const CodePointRange* it =
      std::upper_bound(ranges, end, codePoint, [](uint32_t cp, const CodePointRange& r) { return cp < r.first; });
  return it != ranges && codePoint <= it[-1].last;
}

}  // namespace

uint32_t decodeUtf8Sequence(std::string_view sequence) {
  if (sequence.empty()) return kNotOneSequence;
  const auto lead = static_cast<unsigned char>(sequence[0]);
  // The lead byte alone gives the length; a continuation or ASCII lead gives 0 and is refused, and
  // so is a text longer or shorter than that length.
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || sequence.size() != length) return kNotOneSequence;
  // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  uint32_t cp = lead & (0x7Fu >> length);
  for (size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(sequence[k]);
    if ((c & 0xC0) != 0x80) return kNotOneSequence;
    cp = (cp << 6) | (c & 0x3Fu);
  }
  return cp;
}

size_t utf8SequenceAt(std::string_view text, size_t i) {
  size_t k = 1;
  while (k < 4 && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80) ++k;
  return k;
}

bool isMarkdownPunctuation(uint32_t codePoint) {
  return inRanges(kMarkdownPunctuationRanges, kMarkdownPunctuationRangesCount, codePoint);
}

bool isMarkdownSpace(uint32_t codePoint) {
  return inRanges(kMarkdownSpaceRanges, kMarkdownSpaceRangesCount, codePoint);
}

namespace {

// ASCII white space: the space and bytes 9 through 13.
constexpr bool isFlankSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

MarkdownFlank classifyAscii(unsigned char c) {
  if (isFlankSpace(c)) return MarkdownFlank::space;
  return isAsciiPunctuation(c) ? MarkdownFlank::punctuation : MarkdownFlank::other;
}

// The code point of the UTF-8 sequence text[from, to), or of none when it
// is not one whole sequence.
MarkdownFlank classifySequence(std::string_view text, size_t from, size_t to) {
  // A span that does not decode counts as white space, the same as the text's ends.
  const uint32_t cp = decodeUtf8Sequence(text.substr(from, to - from));
  if (cp == kNotOneSequence || isMarkdownSpace(cp)) return MarkdownFlank::space;
  return isMarkdownPunctuation(cp) ? MarkdownFlank::punctuation : MarkdownFlank::other;
}

}  // namespace

MarkdownFlank markdownFlankBefore(std::string_view text, size_t i) {
  if (i == 0) return MarkdownFlank::space;
  const auto c = static_cast<unsigned char>(text[i - 1]);
  if (c < 0x80) return classifyAscii(c);
  size_t from = i - 1;
  while (from > 0 && i - from < 4 && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) --from;
  return classifySequence(text, from, i);
}

MarkdownFlank markdownFlankAt(std::string_view text, size_t i) {
  if (i >= text.size()) return MarkdownFlank::space;
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return classifyAscii(c);
  return classifySequence(text, i, i + utf8SequenceAt(text, i));
}

std::string_view caseFoldOf(uint32_t codePoint) {
  const CaseFold* end = kCaseFolds + kCaseFoldsCount;
  const CaseFold* it =
      std::lower_bound(kCaseFolds, end, codePoint, [](const CaseFold& f, uint32_t cp) { return f.codePoint < cp; });
  if (it == end || it->codePoint != codePoint) return {};
  return {kCaseFoldText + it->at, it->length};
}

}  // namespace ravlin

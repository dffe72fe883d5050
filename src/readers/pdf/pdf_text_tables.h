// Character tables of the PDF reader's text order, generated from Unicode's
// data by scripts/gen/pdf_text_tables.py (pdf_text_tables.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravlin {

// The bidirectional class of code points from each entry's first one up to
// the next entry's: first << 4 | the PdfBidiClass, ascending.
extern const uint32_t kPdfBidiRanges[];
extern const size_t kPdfBidiRangeCount;

// The letters an accent drawn apart may stand over: {first, last},
// ascending and disjoint.
extern const uint16_t kPdfAccentBaseRanges[][2];
extern const size_t kPdfAccentBaseRangeCount;

// A letter and an accent that Unicode composes into one character: key is
// letter << 4 | the accent's PdfAccent number; ascending by key.
struct PdfAccentComposition {
  uint32_t key;
  uint32_t composed;
};
extern const PdfAccentComposition kPdfAccentCompositions[];
extern const size_t kPdfAccentCompositionCount;

// A character that a right-to-left run shows as its mirror image: key is
// the code point << 2 | 0 (no bracket), 1 (an opening bracket) or 2 (a
// closing one); mirror is the image (for a bracket, its pair). Ascending
// by key.
struct PdfMirror {
  uint32_t key;
  uint32_t mirror;
};
extern const PdfMirror kPdfMirrors[];
extern const size_t kPdfMirrorCount;

}  // namespace ravlin

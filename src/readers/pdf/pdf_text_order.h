// A page shows text as it looks, not as it reads. Two things the PDF reader
// undoes here: right-to-left scripts (Arabic, Hebrew...) are drawn from
// left to right, glyph by glyph or word by word, so a line's characters
// must be put back into logical order; and fonts without accented letters
// draw an accent and a letter as two glyphs, one over the other, which
// must become the accented letter.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/arena.h"
#include "core/result.h"
#include "core/vec.h"

namespace ravlin {

// Where one run of a line begins: the x of its first string, the end of
// its last string, and the byte offset of its text in the line. A run
// starts where a string stands apart from the one before it.
struct PdfStyleRun {
  double x = 0;
  double endX = 0;
  uint32_t offset = 0;
};

// --- right-to-left text

// Bidirectional classes as the line ordering uses them: the explicit
// formatting characters count as BN, and B, S and WS as ON.
enum class PdfBidiClass : uint8_t { L, R, AL, EN, ES, ET, AN, CS, NSM, BN, ON };

PdfBidiClass pdfBidiClass(uint32_t codePoint);

// A quick screen of UTF-8 bytes: false when `text` surely holds no
// right-to-left character (R or AL); true when it may.
bool mayHoldRightToLeft(std::string_view text);

// The strong letters of UTF-8 `text`: left to right (L) and right to left
// (R and AL), added to the counts.
void countPdfStrongLetters(std::string_view text, uint32_t* leftToRight, uint32_t* rightToLeft);

// The mirror image a right-to-left run shows `codePoint` as (the other
// bracket of a pair, the other guillemet...), or 0 when it has none.
uint32_t pdfMirrorOf(uint32_t codePoint);

// One shown string of the open line: its extent along the baseline and its
// bytes [from, to) of the line text. The spaces the line decision puts
// between strings lie outside every string.
struct PdfShownString {
  double x0 = 0;
  double x1 = 0;
  uint32_t from = 0;
  uint32_t to = 0;
  bool widths = false;  // its font gave widths, so x1 can be trusted
};

// How a document's fonts map a glyph that a right-to-left run shows
// mirrored: to the character drawn (the closing parenthesis a run shows
// for its opening one), or to the character the text holds. Bracket pairs
// tell; a line without one follows what earlier lines told.
enum class PdfMirrorMapping : uint8_t { unknown, asDrawn, asWritten };

// Working lists of the ordering, kept from line to line.
struct PdfBidiWork {
  explicit PdfBidiWork(Arena* arena)
      : spans(arena), codes(arena), types(arena), levels(arena), order(arena), owners(arena), pairs(arena),
        strings(arena), keys(arena), marks(arena), runs(arena), visual(arena), text(arena), orderedRuns(arena) {}
  Vec<uint64_t> spans;  // per character: offset << 8 | length in `visual`
  Vec<uint32_t> codes;  // per character: its code point
  Vec<uint8_t> types;
  Vec<uint8_t> levels;
  Vec<uint32_t> order;   // logical position -> visual position
  Vec<uint32_t> owners;  // per character: its run in `runs`
  Vec<uint64_t> pairs;   // bracket pairs: left << 33 | right position << 1 | 1 when drawn swapped
  Vec<uint32_t> strings;  // the line's strings in their order on the page
  Vec<double> keys;       // per string: where it goes along the baseline
  Vec<uint8_t> marks;     // per string: 1, or for marks alone 0 (before their letter) or 2 (after it)
  Vec<PdfStyleRun> runs;  // the line's runs as they stand on the page, left to right
  ByteBuffer visual;
  ByteBuffer text;  // the result
  Vec<PdfStyleRun> orderedRuns;  // the result's runs
  PdfMirrorMapping mirrors = PdfMirrorMapping::unknown;  // what the document's lines told so far
};

// The line as it stands on the page, when it holds right-to-left
// characters: its text and runs (in drawing order), and the `strings`
// shown on it; `backwards` says that a string was drawn left of the one
// before it, so that drawing order is not the order on the page: the
// strings are then put in their order along the baseline, a space between
// two that stand further apart than `gap` (or `gapWithoutWidths` where a
// font gave no widths). Returns false, leaving `work` unused, for a line
// without right-to-left characters; true with the text left to right in
// work.visual and its runs in work.runs. OutOfMemory.
[[nodiscard]] Result<bool> pdfLineAsDrawn(std::string_view text, std::span<const PdfStyleRun> runs,
                                          std::span<const PdfShownString> strings, bool backwards, double gap,
                                          double gapWithoutWidths, PdfBidiWork& work);

// Puts a line drawn as it looks (`visual`, left to right, with its `runs`)
// into the order it reads in, for a paragraph that runs right to left or
// left to right: the inverse of Unicode's bidirectional algorithm for a
// line without explicit embeddings. The ordered text is in work.text, its
// runs in work.orderedRuns (each piece of one run on the page keeping its
// run's x). Characters a right-to-left run shows mirrored come back as
// written when the document's fonts map them as drawn. OutOfMemory.
[[nodiscard]] Status orderPdfLine(std::string_view visual, std::span<const PdfStyleRun> runs, bool rightToLeft,
                                  PdfBidiWork& work);

// Logical text (a span's /ActualText) in the order it is drawn in, in
// work.text: Unicode's bidirectional algorithm for a paragraph of the
// direction most of its strong letters have, so that the line it joins
// reads it back when it is ordered. The same text when it holds no
// right-to-left character. OutOfMemory.
[[nodiscard]] Status pdfTextAsDrawn(std::string_view text, PdfBidiWork& work);

// A glyph standing for several right-to-left characters (a lam-alef
// ligature) shows the first of them rightmost: reverses their order in
// place, so that the glyph's text reads as drawn like the rest of its
// line. Texts holding left-to-right characters or digits stay as they are.
void pdfGlyphTextAsDrawn(char* text, size_t size);

// --- accents drawn apart

inline constexpr uint8_t kPdfNoAccent = 0xFF;

// The combining accent (0 grave, 1 acute, 2 circumflex, 3 tilde, 4 macron,
// 5 breve, 6 dot above, 7 dieresis, 8 ring, 9 double acute, 10 caron,
// 11 cedilla, 12 ogonek) that the spacing accent `codePoint` stands for,
// or kPdfNoAccent.
uint8_t pdfSpacingAccent(uint32_t codePoint);

// Whether `codePoint` is a letter an accent drawn apart may sit on.
bool isPdfAccentBase(uint32_t codePoint);

// Writes `letter` with `accent` as UTF-8 into `out` and returns its length:
// the precomposed letter where Unicode has one (a dotless i or j taking
// the accent as i or j), else the letter and the combining accent.
size_t composePdfAccent(uint32_t letter, uint8_t accent, char out[8]);

// The one code point UTF-8 `text` holds, or 0 (empty, longer, or invalid).
uint32_t pdfSoleCodePoint(std::string_view text);

}  // namespace ravlin

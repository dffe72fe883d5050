// Fonts as the text operators need them: how a string's bytes split into
// codes, what each code shows in Unicode, and how far it advances.
//
// A loaded font answers both questions per code from tables built once:
// a simple font (one-byte codes) resolves all 256 codes at load time, so
// that showing a string costs a table load per byte; a composite (Type0)
// font keeps its ToUnicode map in a hash map and its widths as sorted,
// disjoint intervals found by binary search.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/arena.h"
#include "core/hash_map.h"
#include "core/result.h"
#include "core/vec.h"
#include "readers/pdf/pdf_encodings.h"
#include "readers/pdf/pdf_text_order.h"
#include "readers/pdf/pdf_value.h"

namespace ravlin {

struct PdfContentState;

// Bounds a font's tables keep whatever its dictionaries say.
inline constexpr uint32_t kPdfMaxToUnicodeEntries = 65536;
inline constexpr uint32_t kPdfMaxCidWidthRanges = 65536;
inline constexpr uint32_t kPdfMaxCidCode = 0x100000;
// Codes a ToUnicode range may expand into for one font: four times what
// the map can hold, so that a hostile CMap of overlapping ranges cannot
// spend time without bound on entries that replace each other.
inline constexpr uint64_t kPdfMaxCmapRangeWorkPerFont = 4 * uint64_t{kPdfMaxToUnicodeEntries};

// What one code shows: bytes of the font's text pool, or one of the two
// markers below. Packed as offset << 32 | length.
using PdfGlyphText = uint64_t;
inline constexpr PdfGlyphText kPdfUnmappable = 0;                 // counted as a loss
inline constexpr PdfGlyphText kPdfSilent = uint64_t{0xFFFFFFFF} << 32;  // nothing, and not counted

struct PdfCidWidth {
  uint32_t first = 0;
  uint32_t last = 0;
  double width = 0;
};

// One loaded font. Built in place by loadPdfFont in the read's arena and
// never moved (its lists point at that arena).
struct PdfFont {
  explicit PdfFont(Arena* arena);
  PdfFont(const PdfFont&) = delete;
  PdfFont& operator=(const PdfFont&) = delete;

  // ToUnicode: codes below 256 in `unicodeSmall`, the others in
  // `unicodeLarge` (a composite font's only), texts in `pool`.
  PdfGlyphText unicodeSmall[256] = {};
  HashMap<uint32_t, PdfGlyphText, U32KeyHash> unicodeLarge;
  uint32_t unicodeEntries = 0;
  ByteBuffer pool;
  uint64_t rangeWork = 0;  // codes expanded from ToUnicode ranges so far

  Vec<double> widths;  // a simple font's /Widths, from firstChar
  Vec<PdfCidWidth> cidWidths;  // a composite font's /W: sorted, disjoint
  uint32_t differences[256] = {};
  double defaultWidth = 500;
  // Glyph space to text space: 1/1000, or a Type 3 font's /FontMatrix.
  double widthScale = 0.001;
  uint32_t firstChar = 0;
  PdfBaseEncoding baseEncoding = PdfBaseEncoding::standard;
  bool twoByte = false;
  bool bold = false;
  bool hasWidths = false;
  bool hasToUnicode = false;
  bool hasDifferences = false;
  // Some code shows a spacing accent (a simple font's `accents` tell
  // which): only then are accents drawn apart from their letters looked for.
  bool mayShowAccents = false;
  uint32_t index = 0;  // in PdfContentState::fonts

  // A simple font's answer per code, filled by finishSimpleFont.
  PdfGlyphText glyphs[256] = {};
  double advances[256] = {};  // in glyph space units, before the scale
  uint8_t accents[256] = {};  // the spacing accent each shows, or kPdfNoAccent
};

// The spacing accent a glyph's text is, or kPdfNoAccent.
uint8_t pdfGlyphAccent(const PdfFont& font, PdfGlyphText g);

// Resolves every code of a simple font (ToUnicode, /Differences, the base
// encoding, in that order) and its width, once; codes whose text would be
// a C0 control or DEL become unmappable, so that no control character ever
// reaches the text. OutOfMemory.
[[nodiscard]] Status finishSimpleFont(PdfFont& font);

// The text a composite font's code shows (unmappable when the ToUnicode
// map has none), and its width in glyph space units.
PdfGlyphText compositeGlyph(const PdfFont& font, uint32_t code);
double compositeWidth(const PdfFont& font, uint32_t code);

inline std::string_view glyphBytes(const PdfFont& font, PdfGlyphText g) {
  return {font.pool.data() + (g >> 32), static_cast<size_t>(g & 0xFFFFFFFF)};
}

// Stores the UTF-16BE text of `destination` (a string; anything else does
// nothing) for `code`, replacing an earlier entry: surrogate pairs joined,
// unpaired surrogates, C0 controls and DEL left out; an empty result stores
// nothing. Nothing is stored once the map holds 65,536 codes, or for a code
// above 255 of a simple font, which can never show it. OutOfMemory.
[[nodiscard]] Status addToUnicodeEntry(PdfFont& font, uint32_t code, const PdfValue& destination);

// Reads a decoded ToUnicode CMap into the font: bfchar pairs, bfrange
// triples and array ranges. A token error ends the reading with what was
// read so far. `documentWork` is what is left of the read's budget of range
// codes, shared by every font; each expanded code spends one of it and of
// the font's own bound. OutOfMemory.
[[nodiscard]] Status readToUnicodeCMap(PdfFont& font, std::string_view cmap, Arena& scratch, uint64_t* documentWork);

// Builds the sorted, disjoint width intervals of a composite font from the
// ranges of its /W in their order (the first range holding a code gives its
// width), for codes below 65,536, the only ones a two-byte string can
// hold. `scratch` receives temporary tables. OutOfMemory.
[[nodiscard]] Status indexCidWidths(PdfFont& font, std::span<const PdfCidWidth> ranges, Arena& scratch);

// The font named `name` in the resources' /Font dictionary: none when
// there is no usable font of that name (the caller then shows text in the
// default font). Fonts are cached by the identity of their dictionary, so
// one that many pages or resource dictionaries share is loaded once.
// A ToUnicode map that cannot be decoded leaves the font without one.
// Errors: those of the lookups and resolutions (Malformed, LimitExceeded),
// OutOfMemory.
[[nodiscard]] Result<PdfFont*> loadPdfFont(PdfContentState& state, std::optional<PdfDict> resources,
                                           std::string_view name);

// The built-in font used while no Tf has chosen one: WinAnsi, no widths.
[[nodiscard]] Result<PdfFont*> makeDefaultPdfFont(Arena& arena);

}  // namespace ravlin

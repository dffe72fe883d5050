// The single-byte encodings PDF fonts name, PDFDocEncoding, and glyph
// names to code points. The tables are generated (scripts/gen/pdf_encodings.py).
#pragma once

#include <cstdint>
#include <string_view>

namespace ravlin {

enum class PdfBaseEncoding : uint8_t { standard = 0, winAnsi = 1, macRoman = 2 };

// Codes 0x80 to 0xFF of each encoding (index code - 0x80); 0 where the
// encoding defines no character.
extern const uint16_t kPdfStandardEncodingHigh[128];
extern const uint16_t kPdfWinAnsiEncodingHigh[128];
extern const uint16_t kPdfMacRomanEncodingHigh[128];

// All 256 bytes of PDFDocEncoding; 0 where it defines no character.
extern const uint16_t kPdfDocEncoding[256];

struct PdfGlyphName {
  std::string_view name;
  uint32_t codePoint;
};
// The names /Differences arrays use most, in the order they are searched.
extern const PdfGlyphName kPdfGlyphNames[126];
// Mathematical, Greek and ligature glyphs and TeX's combining accents,
// searched after those.
extern const PdfGlyphName kPdfMoreGlyphNames[126];
// A Latin letter and an accent ("eogonek", "Scaron"): every one Unicode
// composes into a single character.
extern const PdfGlyphName kPdfAccentedGlyphNames[255];

// The code point of a one-byte code in a simple font's base encoding, 0 for
// none: the table above 0x7F; below it the code itself, except 0x27 and
// 0x60, which StandardEncoding draws as the curly quotes U+2019 and U+2018,
// and 0, which names nothing.
uint32_t pdfBaseEncodingCodePoint(PdfBaseEncoding encoding, uint8_t code);

// The code point a glyph name stands for, 0 when the name is not known: a
// one-character name ("A"), a name of the tables, an accented Latin letter
// ("Aacute", "ccedilla"...), "uniXXXX" and "uXXXX" to "uXXXXXX". A suffix
// from the first period on names a variant of the same character
// ("one.sts", "summation.v1"), and "f_f", "f_i", "f_l", "f_f_i" and "f_f_l"
// name the ligatures.
uint32_t pdfGlyphNameCodePoint(std::string_view name);

// Calls `f` with each code point of UTF-16BE `units`: a high surrogate and
// the low one after it make one; an unpaired surrogate is passed as it is
// (the caller decides what to do with it); a final odd byte is ignored.
template <class F>
void forEachUtf16BeCodePoint(std::string_view units, F&& f) {
  const auto unit = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(units[i])) << 8 | static_cast<uint8_t>(units[i + 1]);
  };
  for (size_t i = 0; i + 1 < units.size(); i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < units.size()) {
      const uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    f(u);
  }
}

}  // namespace ravlin

/*
 * Maps one-byte codes in the three base encodings, and glyph names, to Unicode code points using
 * the generated tables the header declares; 0 means no character.
 */
#include "readers/pdf/pdf_encodings.h"

namespace ravlin {

namespace {

// The value of `digits` as hexadecimal, or -1 when one is not a hex digit.
int64_t hexValue(std::string_view digits) {
  // Callers pass four to six digits, so `v` stays below 0x1000000 and cannot overflow.
  int64_t v = 0;
  for (const char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

uint32_t pdfBaseEncodingCodePoint(PdfBaseEncoding encoding, uint8_t code) {
  if (code >= 0x80) {
    switch (encoding) {
      // `code - 0x80` is 0 to 127, which fits the 128-entry tables.
      case PdfBaseEncoding::winAnsi: return kPdfWinAnsiEncodingHigh[code - 0x80];
      case PdfBaseEncoding::macRoman: return kPdfMacRomanEncodingHigh[code - 0x80];
      default: return kPdfStandardEncodingHigh[code - 0x80];
    }
  }
  if (encoding == PdfBaseEncoding::standard) {
    if (code == 0x27) return 0x2019;
    if (code == 0x60) return 0x2018;
  }
  return code;
}

uint32_t pdfGlyphNameCodePoint(std::string_view name) {
  // `dot > 0` keeps ".notdef" whole. "one.sts" becomes "one".
  if (const size_t dot = name.find('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  static constexpr PdfGlyphName kJoined[] = {
      {"f_f", 0xFB00}, {"f_i", 0xFB01}, {"f_l", 0xFB02}, {"f_f_i", 0xFB03}, {"f_f_l", 0xFB04}};
  for (const PdfGlyphName& g : kJoined) {
    if (g.name == name) return g.codePoint;
  }
  // Only printable ASCII counts: "A" gives 0x41, and a one-byte name outside 0x21 to 0x7E gives 0.
  if (name.size() == 1) {
    const auto c = static_cast<uint8_t>(name[0]);
    return c >= 0x21 && c <= 0x7E ? c : 0;
  }
  for (const PdfGlyphName& g : kPdfGlyphNames) {
    if (g.name == name) return g.codePoint;
  }
  for (const PdfGlyphName& g : kPdfMoreGlyphNames) {
    if (g.name == name) return g.codePoint;
  }
  for (const PdfGlyphName& g : kPdfAccentedGlyphNames) {
    if (g.name == name) return g.codePoint;
  }
  // Runs after the tables, so only unknown names reach it. "uni0041" gives 0x41, and a
  // seven-character "uni" name with a non-hex digit gives 0.
  if (name.size() == 7 && name.substr(0, 3) == "uni") {
    const int64_t v = hexValue(name.substr(3));
    return v >= 0 && v <= 0x10FFFF ? static_cast<uint32_t>(v) : 0;
  }
  // "u1F600" gives 0x1F600, and "uFFFFFF" is above 0x10FFFF, so it gives 0.
  if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u') {
    const int64_t v = hexValue(name.substr(1));
    return v >= 0 && v <= 0x10FFFF ? static_cast<uint32_t>(v) : 0;
  }
  return 0;
}

}  // namespace ravlin

#include "readers/pdf/pdf_encodings.h"

namespace ravlin {

namespace {

// The value of `digits` as hexadecimal, or -1 when one is not a hex digit.
int64_t hexValue(std::string_view digits) {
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

// `letters[i]` + `suffix` names `codes[i]`.
struct AccentFamily {
  std::string_view suffix;
  std::string_view letters;
  const uint16_t* codes;
};

constexpr uint16_t kRing[] = {0x00C5, 0x00E5};
constexpr uint16_t kAcute[] = {0x00C1, 0x00C9, 0x00CD, 0x00D3, 0x00DA, 0x00DD,
                               0x00E1, 0x00E9, 0x00ED, 0x00F3, 0x00FA, 0x00FD};
constexpr uint16_t kGrave[] = {0x00C0, 0x00C8, 0x00CC, 0x00D2, 0x00D9, 0x00E0, 0x00E8, 0x00EC, 0x00F2, 0x00F9};
constexpr uint16_t kTilde[] = {0x00C3, 0x00D1, 0x00D5, 0x00E3, 0x00F1, 0x00F5};
constexpr uint16_t kCedilla[] = {0x00C7, 0x00E7};
constexpr uint16_t kDieresis[] = {0x00C4, 0x00CB, 0x00CF, 0x00D6, 0x00DC, 0x00E4,
                                  0x00EB, 0x00EF, 0x00F6, 0x00FC, 0x00FF};
constexpr uint16_t kCircumflex[] = {0x00C2, 0x00CA, 0x00CE, 0x00D4, 0x00DB, 0x00E2, 0x00EA, 0x00EE, 0x00F4, 0x00FB};

constexpr AccentFamily kAccents[] = {
    {"ring", "Aa", kRing},         {"acute", "AEIOUYaeiouy", kAcute}, {"grave", "AEIOUaeiou", kGrave},
    {"tilde", "ANOano", kTilde},   {"cedilla", "Cc", kCedilla},       {"dieresis", "AEIOUaeiouy", kDieresis},
    {"circumflex", "AEIOUaeiou", kCircumflex},
};

}  // namespace

uint32_t pdfBaseEncodingCodePoint(PdfBaseEncoding encoding, uint8_t code) {
  if (code >= 0x80) {
    switch (encoding) {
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
  if (const size_t dot = name.find('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  static constexpr PdfGlyphName kJoined[] = {
      {"f_f", 0xFB00}, {"f_i", 0xFB01}, {"f_l", 0xFB02}, {"f_f_i", 0xFB03}, {"f_f_l", 0xFB04}};
  for (const PdfGlyphName& g : kJoined) {
    if (g.name == name) return g.codePoint;
  }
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
  if (name.empty()) return 0;
  for (const AccentFamily& f : kAccents) {
    if (name.size() != f.suffix.size() + 1 || name.substr(1) != f.suffix) continue;
    const size_t at = f.letters.find(name[0]);
    return at == std::string_view::npos ? 0 : f.codes[at];
  }
  if (name.size() == 7 && name.substr(0, 3) == "uni") {
    const int64_t v = hexValue(name.substr(3));
    return v >= 0 && v <= 0x10FFFF ? static_cast<uint32_t>(v) : 0;
  }
  if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u') {
    const int64_t v = hexValue(name.substr(1));
    return v >= 0 && v <= 0x10FFFF ? static_cast<uint32_t>(v) : 0;
  }
  return 0;
}

}  // namespace ravlin

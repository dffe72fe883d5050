// Font loading: the font dictionary's entries become the tables that text
// showing reads per code. Everything that could be costly per glyph is done
// here, once per font: a simple font's 256 codes are resolved in full; a
// composite font's widths are painted into disjoint intervals.
#include "readers/pdf/pdf_font.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/ascii.h"
#include "core/checked.h"
#include "core/utf.h"
#include "readers/pdf/pdf_content.h"
#include "readers/pdf/pdf_filters.h"
#include "readers/pdf/pdf_lexer.h"

namespace ravlin {

namespace {

// C0 controls and DEL never reach the text: a font that maps a code to one
// shows nothing a reader could read there.
bool isControl(uint32_t cp) { return cp < 0x20 || cp == 0x7F; }

bool isSurrogate(uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// Adds `text` to the pool; kPdfUnmappable when the pool has no room left
// for 32-bit offsets.
Result<PdfGlyphText> poolText(PdfFont& font, std::string_view text) {
  const size_t offset = font.pool.size();
  if (text.empty() || offset > UINT32_MAX - 1 || text.size() > UINT32_MAX - offset) return kPdfUnmappable;
  RV_TRY(font.pool.append(text));
  return PdfGlyphText{static_cast<uint64_t>(offset) << 32 | text.size()};
}

// The UTF-8 of `cp` at `out` (at most 4 bytes), with the Latin ligatures
// U+FB00 to U+FB06 spelt as their letters: a reader searching for "office"
// should find the word whichever glyph the font drew for "ffi".
size_t encodeGlyphText(uint32_t cp, char* out) {
  static constexpr std::string_view kLigatures[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
  if (cp >= 0xFB00 && cp <= 0xFB06) {
    const std::string_view letters = kLigatures[cp - 0xFB00];
    std::copy(letters.begin(), letters.end(), out);
    return letters.size();
  }
  return encodeUtf8(cp, out);
}

Result<PdfGlyphText> poolCodePoint(PdfFont& font, uint32_t cp) {
  char utf8[4];
  return poolText(font, std::string_view(utf8, encodeGlyphText(cp, utf8)));
}

// Stores `text` for `code`, replacing an earlier entry; nothing once the
// map is full (a replacement still happens) or for a code no string of
// this font can hold.
Status storeUnicode(PdfFont& font, uint32_t code, PdfGlyphText text) {
  if (text == kPdfUnmappable) return kOk;
  if (font.twoByte && !font.mayShowAccents) font.mayShowAccents = pdfGlyphAccent(font, text) != kPdfNoAccent;
  if (code < 256) {
    if (font.unicodeSmall[code] == kPdfUnmappable) {
      if (font.unicodeEntries >= kPdfMaxToUnicodeEntries) return kOk;
      ++font.unicodeEntries;
    }
    font.unicodeSmall[code] = text;
    font.hasToUnicode = true;
    return kOk;
  }
  if (!font.twoByte || code > 0xFFFF) return kOk;
  if (PdfGlyphText* known = font.unicodeLarge.find(code)) {
    *known = text;
    return kOk;
  }
  if (font.unicodeEntries >= kPdfMaxToUnicodeEntries) return kOk;
  RV_TRY(font.unicodeLarge.insert(code, text));
  ++font.unicodeEntries;
  font.hasToUnicode = true;
  return kOk;
}

// A source code of 1 to 4 bytes, big-endian.
std::optional<uint32_t> cmapCode(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > 4) return std::nullopt;
  uint32_t v = 0;
  for (const char c : bytes) v = v << 8 | static_cast<uint8_t>(c);
  return v;
}

// The first code point of a bfrange destination: one byte, one UTF-16
// unit, or a surrogate pair; nothing for any other form.
std::optional<uint32_t> rangeStart(std::string_view d) {
  auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(d[i])); };
  if (d.size() == 1) return byte(0);
  if (d.size() == 2) return byte(0) << 8 | byte(1);
  if (d.size() == 4 && byte(0) >= 0xD8 && byte(0) <= 0xDB && byte(2) >= 0xDC && byte(2) <= 0xDF) {
    const uint32_t high = byte(0) << 8 | byte(1);
    const uint32_t low = byte(2) << 8 | byte(3);
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
  }
  return std::nullopt;
}

Status expandRange(PdfFont& font, uint32_t low, uint32_t high, uint32_t cp, uint64_t* documentWork) {
  for (uint32_t code = low;; ++code) {
    if (font.rangeWork >= kPdfMaxCmapRangeWorkPerFont || *documentWork == 0) return kOk;
    ++font.rangeWork;
    --*documentWork;
    if (isSurrogate(cp)) return kOk;
    if (!isControl(cp)) {
      RV_TRY_ASSIGN(const PdfGlyphText text, poolCodePoint(font, cp));
      RV_TRY(storeUnicode(font, code, text));
    }
    if (code == high) return kOk;
    if (cp < 0x10FFFF) ++cp;
  }
}

enum class CmapSection : uint8_t { none, chars, ranges };

// Reads the number of one /W or /Widths element: an integer, or a real
// within 2^53 truncated.
std::optional<int64_t> integerOf(const PdfValue& v) { return pdfValueAsInteger(v); }

// References followed as a font's lookups follow them; OutOfMemory and the
// resolver's errors come back.
Result<PdfValue> followed(PdfContentState& state, const PdfValue& v) { return pdfFollowRefs(state.doc, v); }

std::optional<PdfDict> dictOf(const std::optional<PdfValue>& v) {
  return v ? pdfDictOf(*v) : std::nullopt;
}

// /W: `c [w1 w2 ...]` and `c d w` groups, read into ranges in their order.
Status readCidWidths(PdfContentState& state, std::span<const PdfValue> w, Vec<PdfCidWidth>& ranges) {
  size_t i = 0;
  while (i < w.size() && ranges.size() < kPdfMaxCidWidthRanges) {
    RV_TRY_ASSIGN(const PdfValue first, followed(state, w[i]));
    const std::optional<int64_t> c = integerOf(first);
    if (!c || *c < 0 || i + 1 >= w.size()) break;
    RV_TRY_ASSIGN(const PdfValue second, followed(state, w[i + 1]));
    if (second.tag == PdfTag::array) {
      const std::span<const PdfValue> list = second.array();
      for (size_t k = 0; k < list.size() && ranges.size() < kPdfMaxCidWidthRanges; ++k) {
        RV_TRY_ASSIGN(const PdfValue item, followed(state, list[k]));
        const std::optional<double> width = pdfValueAsNumber(item);
        if (!width) continue;
        const uint64_t code = std::min<uint64_t>(static_cast<uint64_t>(*c) + k, kPdfMaxCidCode);
        RV_TRY(ranges.push(PdfCidWidth{static_cast<uint32_t>(code), static_cast<uint32_t>(code), *width}));
      }
      i += 2;
      continue;
    }
    const std::optional<int64_t> d = integerOf(second);
    if (!d || *d < *c || i + 2 >= w.size() || *c > UINT32_MAX || *d > UINT32_MAX) break;
    RV_TRY_ASSIGN(const PdfValue third, followed(state, w[i + 2]));
    const std::optional<double> width = pdfValueAsNumber(third);
    if (!width) break;
    RV_TRY(ranges.push(PdfCidWidth{static_cast<uint32_t>(*c), static_cast<uint32_t>(*d), *width}));
    i += 3;
  }
  return kOk;
}

void readDifferences(PdfFont& font, std::span<const PdfValue> items) {
  uint32_t code = 0;
  for (const PdfValue& v : items) {
    if (v.tag == PdfTag::integer) {
      if (v.integer >= 0 && v.integer <= 255) code = static_cast<uint32_t>(v.integer);
    } else if (v.tag == PdfTag::name && code <= 255) {
      const uint32_t cp = pdfGlyphNameCodePoint(v.text());
      if (cp != 0) {
        font.differences[code] = cp;
        font.hasDifferences = true;
      }
      ++code;
    }
  }
}

// The encoding built into an embedded Type 1 program, from its clear-text
// part: "/Encoding 256 array ... dup 12 /fi put ... readonly def". TeX's
// fonts carry their only encoding there; StandardEncoding gives nothing.
void readBuiltinEncoding(PdfFont& font, std::string_view program, Arena& scratch) {
  const size_t eexec = program.find("eexec");
  if (eexec != std::string_view::npos) program = program.substr(0, eexec);
  const size_t at = program.find("/Encoding");
  if (at == std::string_view::npos) return;
  PdfLexer lx{program, at + 9, &scratch};
  int64_t code = -1;  // the integer just before, if any
  for (;;) {
    const PdfToken t = nextPdfToken(lx);
    if (t.error != Error::None || t.kind == PdfTokenKind::end) return;
    if (t.kind == PdfTokenKind::keyword && (t.bytes == "def" || t.bytes == "StandardEncoding")) return;
    if (t.kind == PdfTokenKind::name && code >= 0 && code <= 255) {
      const uint32_t cp = pdfGlyphNameCodePoint(t.bytes);
      if (cp != 0) {
        font.differences[code] = cp;
        font.hasDifferences = true;
      }
    }
    code = t.kind == PdfTokenKind::integer ? t.integer : -1;
  }
}

PdfBaseEncoding encodingNamed(std::string_view name) {
  if (name == "WinAnsiEncoding") return PdfBaseEncoding::winAnsi;
  if (name == "MacRomanEncoding") return PdfBaseEncoding::macRoman;
  return PdfBaseEncoding::standard;
}

Result<PdfFont*> newFont(Arena& arena) {
  void* at = arena.allocate(sizeof(PdfFont), alignof(PdfFont));
  if (at == nullptr) return Error::OutOfMemory;
  return new (at) PdfFont(&arena);
}

// The font of one dictionary, loaded in full.
Result<PdfFont*> buildFont(PdfContentState& state, PdfDict dict) {
  PdfDocument& doc = state.doc;
  RV_TRY_ASSIGN(PdfFont* font, newFont(state.arena));

  RV_TRY_ASSIGN(const std::optional<PdfValue> subtype, pdfDictLookup(doc, dict, "Subtype"));
  font->twoByte = subtype && isPdfName(*subtype, "Type0");
  RV_TRY_ASSIGN(const std::optional<PdfValue> baseFont, pdfDictLookup(doc, dict, "BaseFont"));
  if (baseFont && baseFont->tag == PdfTag::name) font->bold = asciiContainsIgnoreCase(baseFont->text(), "bold");

  if (subtype && isPdfName(*subtype, "Type3")) {
    // Type 3 glyphs are drawn in their own space; /FontMatrix takes it to
    // text space, where the other fonts' widths are in thousandths.
    RV_TRY_ASSIGN(const std::optional<PdfValue> matrix, pdfDictLookup(doc, dict, "FontMatrix"));
    if (matrix && matrix->tag == PdfTag::array && matrix->size >= 1) {
      const std::optional<double> a = pdfValueAsNumber(matrix->items[0]);
      if (a && std::isfinite(*a) && *a != 0) font->widthScale = *a;
    }
  }

  RV_TRY_ASSIGN(const std::optional<PdfValue> toUnicode, pdfDictLookup(doc, dict, "ToUnicode"));
  if (toUnicode && toUnicode->tag == PdfTag::stream) {
    Arena scratch(state.arena.backing());
    // A map that cannot be decoded is left out rather than taking the
    // whole font with it: its codes then count as unmappable (or show
    // through the encoding), instead of every page that uses the font
    // losing its text.
    Result<std::string_view> cmap = decodePdfStream(doc, *toUnicode, scratch);
    if (!cmap.ok() && cmap.error() == Error::OutOfMemory) return Error::OutOfMemory;
    if (cmap.ok()) RV_TRY(readToUnicodeCMap(*font, *cmap, scratch, &state.cmapWork));
  }

  if (font->twoByte) {
    RV_TRY_ASSIGN(const std::optional<PdfValue> descendants, pdfDictLookup(doc, dict, "DescendantFonts"));
    if (descendants && descendants->tag == PdfTag::array && descendants->size > 0) {
      RV_TRY_ASSIGN(const PdfValue first, followed(state, descendants->items[0]));
      if (const std::optional<PdfDict> cid = pdfDictOf(first)) {
        font->defaultWidth = 1000;
        RV_TRY_ASSIGN(const std::optional<PdfValue> dw, pdfDictLookup(doc, *cid, "DW"));
        if (dw) {
          if (const std::optional<double> v = pdfValueAsNumber(*dw)) {
            font->defaultWidth = *v;
            font->hasWidths = true;
          }
        }
        RV_TRY_ASSIGN(const std::optional<PdfValue> w, pdfDictLookup(doc, *cid, "W"));
        if (w && w->tag == PdfTag::array) {
          font->hasWidths = true;
          Arena scratch(state.arena.backing());
          Vec<PdfCidWidth> ranges(&scratch);
          RV_TRY(readCidWidths(state, w->array(), ranges));
          RV_TRY(indexCidWidths(*font, ranges.span(), scratch));
        }
      }
    }
  } else {
    RV_TRY_ASSIGN(const std::optional<PdfValue> descriptor, pdfDictLookup(doc, dict, "FontDescriptor"));
    if (const std::optional<PdfDict> d = dictOf(descriptor)) {
      RV_TRY_ASSIGN(const std::optional<PdfValue> missing, pdfDictLookup(doc, *d, "MissingWidth"));
      if (missing) font->defaultWidth = pdfValueAsNumber(*missing).value_or(font->defaultWidth);
      // Without a map to Unicode, an embedded Type 1 program's own
      // encoding is the base that /Differences (if any) change.
      if (!font->hasToUnicode) {
        RV_TRY_ASSIGN(const std::optional<PdfValue> program, pdfDictLookup(doc, *d, "FontFile"));
        if (program && program->tag == PdfTag::stream) {
          Arena scratch(state.arena.backing());
          Result<std::string_view> bytes = decodePdfStream(doc, *program, scratch);
          if (!bytes.ok() && bytes.error() == Error::OutOfMemory) return Error::OutOfMemory;
          if (bytes.ok()) readBuiltinEncoding(*font, *bytes, scratch);
        }
      }
    }
    RV_TRY_ASSIGN(const std::optional<PdfValue> widths, pdfDictLookup(doc, dict, "Widths"));
    if (widths && widths->tag == PdfTag::array) {
      RV_TRY_ASSIGN(const std::optional<PdfValue> firstChar, pdfDictLookup(doc, dict, "FirstChar"));
      if (firstChar) {
        const std::optional<int64_t> f = integerOf(*firstChar);
        if (f && *f >= 0 && *f <= 255) font->firstChar = static_cast<uint32_t>(*f);
      }
      const size_t count = std::min<size_t>(widths->size, 256);
      RV_TRY(font->widths.reserve(count));
      for (size_t i = 0; i < count; ++i) {
        Result<PdfValue> item = followed(state, widths->items[i]);
        if (!item.ok() && item.error() == Error::OutOfMemory) return Error::OutOfMemory;
        std::optional<double> width;
        if (item.ok()) width = pdfValueAsNumber(*item);
        font->widths.pushUnchecked(width.value_or(font->defaultWidth));
      }
      font->hasWidths = widths->size > 0;
    }
  }

  RV_TRY_ASSIGN(const std::optional<PdfValue> encoding, pdfDictLookup(doc, dict, "Encoding"));
  if (encoding && encoding->tag == PdfTag::name) {
    font->baseEncoding = encodingNamed(encoding->text());
  } else if (encoding && encoding->tag == PdfTag::dict) {
    RV_TRY_ASSIGN(const std::optional<PdfValue> base, pdfDictLookup(doc, encoding->dict(), "BaseEncoding"));
    if (base && base->tag == PdfTag::name) font->baseEncoding = encodingNamed(base->text());
    RV_TRY_ASSIGN(const std::optional<PdfValue> differences, pdfDictLookup(doc, encoding->dict(), "Differences"));
    if (differences && differences->tag == PdfTag::array) readDifferences(*font, differences->array());
  }

  if (!font->twoByte) RV_TRY(finishSimpleFont(*font));
  return font;
}

}  // namespace

PdfFont::PdfFont(Arena* arena) : pool(arena), widths(arena), cidWidths(arena) {
  unicodeLarge.bind(arena, randomHashSeed());
}

Status addToUnicodeEntry(PdfFont& font, uint32_t code, const PdfValue& destination) {
  if (destination.tag != PdfTag::string) return kOk;
  const std::string_view units = destination.text();
  // At most three UTF-8 bytes per UTF-16 unit (four per pair of them).
  char small[96];
  ByteBuffer large(font.pool.arena());
  const size_t room = units.size() / 2 * 3;
  char* out = small;
  if (room > sizeof small) {
    RV_TRY(large.reserve(room));
    out = large.data();
  }
  size_t n = 0;
  forEachUtf16BeCodePoint(units, [&](uint32_t u) {
    if (!isSurrogate(u) && !isControl(u)) n += encodeGlyphText(u, out + n);
  });
  Status stored = kOk;
  if (n != 0) {
    pdfGlyphTextAsDrawn(out, n);
    Result<PdfGlyphText> text = poolText(font, std::string_view(out, n));
    stored = text.ok() ? storeUnicode(font, code, *text) : text.status();
  }
  large.release();
  return stored;
}

Status readToUnicodeCMap(PdfFont& font, std::string_view cmap, Arena& scratch, uint64_t* documentWork) {
  PdfLexer lx{cmap, 0, &scratch};
  CmapSection section = CmapSection::none;
  PdfValue collected[3];
  uint32_t count = 0;
  for (;;) {
    const PdfToken t = nextPdfToken(lx);
    if (t.error == Error::OutOfMemory) return Error::OutOfMemory;
    if (t.error != Error::None || t.kind == PdfTokenKind::end) return kOk;
    if (t.kind == PdfTokenKind::keyword) {
      if (t.bytes == "beginbfchar") {
        section = CmapSection::chars;
        count = 0;
      } else if (t.bytes == "beginbfrange") {
        section = CmapSection::ranges;
        count = 0;
      } else if (t.bytes == "endbfchar" || t.bytes == "endbfrange") {
        section = CmapSection::none;
      }
      continue;
    }
    if (section == CmapSection::ranges && t.kind == PdfTokenKind::arrayOpen && count == 2) {
      count = 0;
      const std::optional<uint32_t> low = cmapCode(collected[0].text());
      const std::optional<uint32_t> high = cmapCode(collected[1].text());
      const bool usable = low && high && *high >= *low && *high - *low < 65536;
      uint32_t code = usable ? *low : 0;
      for (uint32_t k = 0; k < 65536; ++k) {
        const PdfToken item = nextPdfToken(lx);
        if (item.error == Error::OutOfMemory) return Error::OutOfMemory;
        if (item.error != Error::None || item.kind == PdfTokenKind::end) return kOk;
        if (item.kind == PdfTokenKind::arrayClose) break;
        if (item.kind != PdfTokenKind::string || !usable) continue;
        RV_TRY(addToUnicodeEntry(font, code, PdfValue::makeBytes(PdfTag::string, item.bytes)));
        if (code < *high) ++code;
      }
      continue;
    }
    if (t.kind != PdfTokenKind::string || section == CmapSection::none) continue;
    collected[count++] = PdfValue::makeBytes(PdfTag::string, t.bytes);
    if (section == CmapSection::chars && count == 2) {
      count = 0;
      if (const std::optional<uint32_t> code = cmapCode(collected[0].text())) {
        RV_TRY(addToUnicodeEntry(font, *code, collected[1]));
      }
    } else if (section == CmapSection::ranges && count == 3) {
      count = 0;
      const std::optional<uint32_t> low = cmapCode(collected[0].text());
      const std::optional<uint32_t> high = cmapCode(collected[1].text());
      const std::optional<uint32_t> start = rangeStart(collected[2].text());
      if (low && high && start && *high >= *low && *high - *low < 65536) {
        RV_TRY(expandRange(font, *low, *high, *start, documentWork));
      }
    }
  }
}

Status indexCidWidths(PdfFont& font, std::span<const PdfCidWidth> ranges, Arena& scratch) {
  constexpr uint32_t kLastCode = 0xFFFF;
  // The codes where some range begins or ends cut the code space into
  // segments that every range covers whole or not at all: painting
  // segments instead of codes keeps the work in proportion to the ranges.
  Vec<uint32_t> cuts(&scratch);
  for (const PdfCidWidth& r : ranges) {
    if (r.first > kLastCode) continue;
    RV_TRY(cuts.push(r.first));
    RV_TRY(cuts.push(std::min(r.last, kLastCode) + 1));
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.truncate(static_cast<size_t>(std::unique(cuts.begin(), cuts.end()) - cuts.begin()));
  if (cuts.size() < 2) return kOk;
  const size_t segments = cuts.size() - 1;
  Vec<uint32_t> owner(&scratch);
  Vec<uint32_t> next(&scratch);  // the first unpainted segment at or after i
  RV_TRY(owner.resize(segments));
  RV_TRY(next.resize(segments + 1));
  std::fill(owner.begin(), owner.end(), kNone);
  for (size_t i = 0; i <= segments; ++i) next[i] = static_cast<uint32_t>(i);
  auto unpainted = [&](uint32_t i) {
    uint32_t root = i;
    while (next[root] != root) root = next[root];
    while (next[i] != root) {
      const uint32_t up = next[i];
      next[i] = root;
      i = up;
    }
    return root;
  };
  auto segmentOf = [&](uint32_t code) {
    return static_cast<uint32_t>(std::lower_bound(cuts.begin(), cuts.end(), code) - cuts.begin());
  };
  // The first range that holds a code gives its width: each segment is
  // painted once, by the first range to reach it.
  for (size_t k = 0; k < ranges.size(); ++k) {
    if (ranges[k].first > kLastCode) continue;
    const uint32_t lo = segmentOf(ranges[k].first);
    const uint32_t end = segmentOf(std::min(ranges[k].last, kLastCode) + 1);
    for (uint32_t i = unpainted(lo); i < end; i = unpainted(i + 1)) {
      owner[i] = static_cast<uint32_t>(k);
      next[i] = i + 1;
    }
  }
  for (size_t i = 0; i < segments; ++i) {
    if (owner[i] == kNone) continue;
    const double width = ranges[owner[i]].width;
    const uint32_t from = cuts[i], to = cuts[i + 1] - 1;
    if (!font.cidWidths.empty() && font.cidWidths.back().last + 1 == from && font.cidWidths.back().width == width) {
      font.cidWidths.back().last = to;
    } else {
      RV_TRY(font.cidWidths.push(PdfCidWidth{from, to, width}));
    }
  }
  cuts.release();
  owner.release();
  next.release();
  return kOk;
}

Status finishSimpleFont(PdfFont& font) {
  for (uint32_t code = 0; code < 256; ++code) {
    const uint32_t w = code - font.firstChar;
    font.advances[code] = code >= font.firstChar && w < font.widths.size() ? font.widths[w] : font.defaultWidth;
    if (font.hasToUnicode && font.unicodeSmall[code] != kPdfUnmappable) {
      font.glyphs[code] = font.unicodeSmall[code];
      continue;
    }
    uint32_t cp = font.hasDifferences ? font.differences[code] : 0;
    if (cp == 0) cp = pdfBaseEncodingCodePoint(font.baseEncoding, static_cast<uint8_t>(code));
    if (cp == 0 || isControl(cp)) {
      font.glyphs[code] = kPdfUnmappable;
    } else if (isSurrogate(cp) || cp > 0x10FFFF) {
      font.glyphs[code] = kPdfSilent;
    } else {
      RV_TRY_ASSIGN(font.glyphs[code], poolCodePoint(font, cp));
    }
  }
  // A font with widths shows the codes they cover (a subset's few); the
  // encoding's accents beyond them are no sign of accents in its text.
  for (uint32_t code = 0; code < 256; ++code) {
    font.accents[code] = pdfGlyphAccent(font, font.glyphs[code]);
    const bool covered = !font.hasWidths || (code >= font.firstChar && code - font.firstChar < font.widths.size());
    if (covered && font.accents[code] != kPdfNoAccent) font.mayShowAccents = true;
  }
  return kOk;
}

uint8_t pdfGlyphAccent(const PdfFont& font, PdfGlyphText g) {
  if (g == kPdfUnmappable || g == kPdfSilent || (g & 0xFFFFFFFF) > 2) return kPdfNoAccent;
  return pdfSpacingAccent(pdfSoleCodePoint(glyphBytes(font, g)));
}

PdfGlyphText compositeGlyph(const PdfFont& font, uint32_t code) {
  if (code < 256) return font.unicodeSmall[code];
  const PdfGlyphText* found = font.unicodeLarge.find(code);
  return found == nullptr ? kPdfUnmappable : *found;
}

double compositeWidth(const PdfFont& font, uint32_t code) {
  const PdfCidWidth* begin = font.cidWidths.begin();
  const PdfCidWidth* end = font.cidWidths.end();
  const PdfCidWidth* at =
      std::upper_bound(begin, end, code, [](uint32_t c, const PdfCidWidth& r) { return c < r.first; });
  if (at == begin || (at - 1)->last < code) return font.defaultWidth;
  return (at - 1)->width;
}

Result<PdfFont*> loadPdfFont(PdfContentState& state, std::optional<PdfDict> resources, std::string_view name) {
  if (!resources) return static_cast<PdfFont*>(nullptr);
  PdfDocument& doc = state.doc;
  RV_TRY_ASSIGN(const std::optional<PdfValue> fonts, pdfDictLookup(doc, *resources, "Font"));
  const std::optional<PdfDict> fontDict = dictOf(fonts);
  if (!fontDict) return static_cast<PdfFont*>(nullptr);
  const std::optional<PdfValue> entry = pdfDictGet(*fontDict, name);
  if (!entry) return static_cast<PdfFont*>(nullptr);
  RV_TRY_ASSIGN(const PdfValue value, followed(state, *entry));
  const std::optional<PdfDict> dict = pdfDictOf(value);
  if (!dict) return static_cast<PdfFont*>(nullptr);
  // The dictionary's identity: a font object resolves once, and a font
  // written into a shared resource dictionary is one value too.
  const auto identity = reinterpret_cast<uint64_t>(dict->data());
  if (const uint32_t* known = state.fontsByIdentity.find(identity)) return state.fonts[*known];
  RV_TRY_ASSIGN(PdfFont* font, buildFont(state, *dict));
  // What a font keeps counts as decoded data: otherwise a file of many
  // small font dictionaries could hold far more memory than it is long.
  RV_TRY(chargePdfDecoded(state.doc, sizeof(PdfFont) + font->pool.size() +
                                         font->cidWidths.size() * sizeof(PdfCidWidth) +
                                         font->unicodeLarge.capacity() * 2 * sizeof(PdfGlyphText)));
  font->index = static_cast<uint32_t>(state.fonts.size());
  RV_TRY(state.fonts.push(font));
  RV_TRY(state.fontsByIdentity.insert(identity, static_cast<uint32_t>(state.fonts.size() - 1)));
  return font;
}

Result<PdfFont*> makeDefaultPdfFont(Arena& arena) {
  RV_TRY_ASSIGN(PdfFont* font, newFont(arena));
  font->baseEncoding = PdfBaseEncoding::winAnsi;
  RV_TRY(finishSimpleFont(*font));
  return font;
}

}  // namespace ravlin

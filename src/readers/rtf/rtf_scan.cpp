// The RTF tokenizer: groups, control words and symbols, Unicode escapes,
// the stylesheet, HYPERLINK fields and footnotes, and the reader's entry.
//
// Text is gathered in runs: a stretch of plain bytes and the escapes among
// it reach the builder in one appendText call, handed over before anything
// that could change the formatting or the paragraph (every other control
// word, a group's end).
#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/utf.h"
#include "document/builder.h"
#include "readers/field_instruction.h"
#include "readers/rtf/rtf_parser.h"
#include "readers/rtf/rtf_reader.h"
#include "readers/rtf/rtf_words.h"
#include "readers/rtf/windows_code_pages.h"
#include "readers/text/windows1252.h"

namespace ravlin {

namespace {

enum ByteClass : uint8_t { kText = 0, kOpen, kClose, kBackslash, kNewline, kHigh };

constexpr auto kByteClasses = [] {
  std::array<uint8_t, 256> table{};
  for (int c = 0x80; c < 256; ++c) table[c] = kHigh;
  table['{'] = kOpen;
  table['}'] = kClose;
  table['\\'] = kBackslash;
  table['\r'] = kNewline;
  table['\n'] = kNewline;
  return table;
}();

// The end of the run of plain text bytes (kText) that begins at `pos`: the
// first byte of another class, or the end. Sixteen bytes at a time where
// the machine allows, as text is most of a document.
size_t textRunEnd(std::span<const uint8_t> s, size_t pos) {
#if defined(__SSE2__)
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (s.size() - pos >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + pos));
    const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, backslash),
                                                    _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
    // The sign bit marks the bytes from 0x80 up.
    const auto stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(marks, v)));
    if (stops != 0) return pos + static_cast<size_t>(__builtin_ctz(stops));
    pos += 16;
  }
#endif
  while (pos < s.size() && kByteClasses[s[pos]] == kText) ++pos;
  return pos;
}

bool isLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

int hexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The two hex digits at `at` as a byte, or -1.
int hexByte(std::span<const uint8_t> s, size_t at) {
  if (at + 2 > s.size()) return -1;
  const int high = hexValue(s[at]);
  const int low = hexValue(s[at + 1]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

std::string_view utf8Of(uint32_t codePoint, char buffer[4]) { return {buffer, encodeUtf8(codePoint, buffer)}; }

Status writeCodePoint(RtfParser& p, uint32_t codePoint) {
  char buffer[4];
  return writeRtfText(p, utf8Of(codePoint, buffer));
}

// --- code pages

// The code page a font's \fcharset names; 0 for the default charset (1) and
// for numbers no page is known for, which follow the document's page.
uint16_t charsetCodePage(int32_t charset) {
  switch (charset) {
    case 0: return 1252;
    case 2: return 1252;  // Symbol: its glyphs sit where 1252's letters are
    case 77: return 10000;
    case 78: return 10001;
    case 79: return 10003;
    case 80: return 10008;
    case 81: return 10002;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;
    case 255: return 850;
    default: return 0;
  }
}

uint16_t clampCodePage(int32_t number) {
  return number <= 0 ? 0 : number > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(number);
}

// The fonts are sorted by number once their table ends, the first
// definition of a number winning.
void sortFonts(RtfCodePages& pages) {
  RtfFont* first = pages.fonts.begin();
  RtfFont* last = first + pages.fonts.size();
  std::stable_sort(first, last, [](const RtfFont& a, const RtfFont& b) { return a.number < b.number; });
  RtfFont* end = std::unique(first, last, [](const RtfFont& a, const RtfFont& b) { return a.number == b.number; });
  pages.fonts.truncate(static_cast<size_t>(end - first));
}

uint16_t fontCodePage(const RtfCodePages& pages, int32_t number) {
  const RtfFont* first = pages.fonts.data();
  const RtfFont* last = first + pages.fonts.size();
  const RtfFont* at =
      std::lower_bound(first, last, number, [](const RtfFont& font, int32_t n) { return font.number < n; });
  return at != last && at->number == number ? at->codePage : 0;
}

// The page 8-bit text is decoded in: the current font's, else the default
// font's, else the document's.
uint16_t currentCodePage(const RtfParser& p) {
  if (p.state.codePage != 0) return p.state.codePage;
  const RtfCodePages& pages = *p.pages;
  const uint16_t font = pages.defaultFont >= 0 ? fontCodePage(pages, pages.defaultFont) : 0;
  return font != 0 ? font : pages.document;
}

// Lead bytes of the double-byte pages: the byte after one belongs to the
// same character.
bool isLeadByte(uint16_t page, uint8_t byte) {
  switch (page) {
    case 932:
      return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:
    case 949:
    case 950:
    case 1361:
      return byte >= 0x81 && byte <= 0xFE;
    default:
      return false;
  }
}

// One byte of 8-bit text from 0x80 up, raw or written as \'hh, with the
// position after it. A page the reader cannot decode gives U+FFFD per
// character, the trail byte (escaped or raw, every trail is 0x40 or above)
// taken with its lead byte, and one report.
Status writeHighByte(RtfParser& p, uint8_t byte) {
  // Dropped text (a font's other name in a double-byte page) is no loss.
  if (p.state.skip && p.state.sink == RtfSink::body) return kOk;
  const uint16_t number = currentCodePage(p);
  if (const std::optional<WindowsCodePage> page = windowsCodePageOf(number))
    return writeCodePoint(p, windowsCodePoint(*page, byte));
  if (!p.pages->unsupportedReported) {
    p.pages->unsupportedReported = 1;
    RV_TRY(reportRtfUnsupportedCodePage(*p.input));
  }
  const std::span<const uint8_t> s = p.text;
  if (isLeadByte(number, byte) && p.pos < s.size()) {
    const uint8_t next = s[p.pos];
    if (next == '\\') {
      if (p.pos + 3 < s.size() && s[p.pos + 1] == '\'' && hexByte(s, p.pos + 2) >= 0x40) p.pos += 4;
    } else if (next >= 0x40 && (kByteClasses[next] == kText || kByteClasses[next] == kHigh)) {
      ++p.pos;
    }
  }
  return writeCodePoint(p, 0xFFFD);
}

// A control word's parameter: digits after an optional "-", wrapping in 32
// bits as the producers' own readers do.
struct Parameter {
  bool present = false;
  int32_t value = 0;
};

Parameter readParameter(std::span<const uint8_t> s, size_t& pos) {
  Parameter out;
  bool negative = false;
  if (pos < s.size() && s[pos] == '-') {
    negative = true;
    out.present = true;
    ++pos;
  }
  uint32_t value = 0;
  while (pos < s.size() && isDigit(s[pos])) {
    value = value * 10u + static_cast<uint32_t>(s[pos] - '0');
    out.present = true;
    ++pos;
  }
  if (negative) value = 0u - value;
  out.value = static_cast<int32_t>(value);
  return out;
}

// The offset of the "}" that closes the group the position is in, or false.
// A backslash hides the byte after it, and \binN hides its N bytes.
bool findRtfGroupEnd(RtfParser& p, size_t* end) {
  if (p.depth == p.unclosedDepth) return false;
  const std::span<const uint8_t> s = p.text;
  uint64_t depth = 1;
  size_t i = p.pos;
  while (i < s.size()) {
    const uint8_t c = s[i];
    if (c == '\\') {
      if (i + 4 < s.size() && s[i + 1] == 'b' && s[i + 2] == 'i' && s[i + 3] == 'n' && isDigit(s[i + 4])) {
        size_t at = i + 4;
        const Parameter length = readParameter(s, at);
        if (at < s.size() && s[at] == ' ') ++at;
        const uint64_t skip = length.value > 0 ? static_cast<uint64_t>(length.value) : 0;
        i = skip >= s.size() - at ? s.size() : at + skip;
        continue;
      }
      i += 2;
      continue;
    }
    if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      *end = i;
      return true;
    }
    ++i;
  }
  p.unclosedDepth = p.depth;
  return false;
}

// Appends one code point to a style name unless it would pass the name's
// size; once one does not fit, nothing more is taken.
struct NameBuffer {
  char bytes[kRtfMaxStyleNameBytes];
  uint32_t size = 0;
  bool full = false;
  void add(uint32_t codePoint) {
    if (full) return;
    char buffer[4];
    const std::string_view utf8 = utf8Of(codePoint, buffer);
    if (utf8.size() > kRtfMaxStyleNameBytes - size) {
      full = true;
      return;
    }
    std::memcpy(bytes + size, utf8.data(), utf8.size());
    size += static_cast<uint32_t>(utf8.size());
  }
};

// A byte of a style name, in the document's page where it has one.
uint32_t nameCodePoint(const RtfParser& p, uint8_t byte) {
  const std::optional<WindowsCodePage> page = windowsCodePageOf(currentCodePage(p));
  return page ? windowsCodePoint(*page, byte) : windows1252CodePoint(byte);
}

// Reads the numbered paragraph styles of a stylesheet group: \sN, then the
// name up to ";" or "}", with control words and nested groups passed over.
// Names are decoded as the body is (its code page, \'hh), so that they are
// text, and cut at 128 bytes on a character boundary.
Status parseRtfStylesheet(RtfParser& p, std::span<const uint8_t> group) {
  size_t i = 0;
  while (i < group.size() && p.styles.size() < kRtfMaxStyles) {
    if (!(group[i] == '\\' && i + 2 < group.size() && group[i + 1] == 's' && isDigit(group[i + 2]))) {
      ++i;
      continue;
    }
    i += 2;
    uint64_t number = 0;
    bool overflow = false;
    while (i < group.size() && isDigit(group[i])) {
      number = number * 10 + (group[i] - '0');
      if (number > UINT32_MAX) {
        overflow = true;
        number = UINT32_MAX;
      }
      ++i;
    }
    NameBuffer name;
    while (i < group.size()) {
      const uint8_t c = group[i];
      if (c == ';' || c == '}') {
        ++i;
        break;
      }
      if (c == '{') {
        uint64_t depth = 0;
        while (i < group.size()) {
          if (group[i] == '\\') {
            i += 2;
            continue;
          }
          if (group[i] == '{') ++depth;
          if (group[i] == '}' && --depth == 0) {
            ++i;
            break;
          }
          ++i;
        }
        continue;
      }
      if (c == '\\') {
        if (i + 1 >= group.size()) {
          ++i;
          continue;
        }
        const uint8_t next = group[i + 1];
        if (isLetter(next)) {
          i += 1;
          while (i < group.size() && isLetter(group[i])) ++i;
          (void)readParameter(group, i);
          if (i < group.size() && group[i] == ' ') ++i;
          continue;
        }
        const int escaped = next == '\'' ? hexByte(group, i + 2) : -1;
        if (escaped >= 0) {
          name.add(nameCodePoint(p, static_cast<uint8_t>(escaped)));
          i += 4;
          continue;
        }
        name.add(nameCodePoint(p, next));
        i += 2;
        continue;
      }
      name.add(nameCodePoint(p, c));
      ++i;
    }
    std::string_view text(name.bytes, name.size);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (overflow || text.empty()) continue;
    RV_TRY_ASSIGN(const std::string_view copy, copyText(*p.scratch, text));
    RV_TRY(p.styles.push(RtfStyle{copy, static_cast<uint32_t>(number)}));
  }
  return kOk;
}

// \fldrslt of a HYPERLINK field: the result text becomes the link's text.
// Word writes links to its own bookmarks as HYPERLINK \l "name", and
// switches such as \o "tip" before the target.
Status beginRtfFieldResult(RtfParser& p) {
  if (!p.fieldActive) return kOk;
  HyperlinkInstruction link;
  if (!parseHyperlinkInstruction(p.fieldInstruction.view(), link)) return kOk;
  ByteBuffer target(p.scratch);
  RV_TRY(appendHyperlinkTarget(target, link));
  RV_TRY(beginRtfParagraph(p));
  // A second result while a link is open (nested fields) ends the first.
  closeRtfLink(p);
  closeRtfFormatting(p);
  DocumentBuilder& b = *p.input->builder;
  RV_TRY_ASSIGN(const uint32_t added, addLinkTarget(b, target.view(), {}));
  target.release();
  RV_TRY_ASSIGN(p.link, openInline(b, InlineKind::link, added));
  p.linkOpen = 1;
  return kOk;
}

// Whether the group around the current one drops its text. A destination
// marked "\*" that the reader knows (\footnote, \field) is read all the
// same: only its surroundings decide.
bool enclosingGroupSkipped(const RtfParser& p) {
  return p.depth > 0 ? p.stack[p.depth - 1].skip != 0 : p.state.skip != 0;
}

// \footnote: a reference here, the body set aside for after the main pass.
Status captureRtfFootnote(RtfParser& p) {
  // "{\*\footnote" is how most writers mark it: the "\*" of the footnote's
  // own group does not drop it, only a skipped enclosing group does.
  size_t end = 0;
  if (p.noteParser || enclosingGroupSkipped(p) || p.pos >= p.text.size() || !findRtfGroupEnd(p, &end)) {
    p.state.skip = 1;
    return kOk;
  }
  DocumentBuilder& b = *p.input->builder;
  RV_TRY_ASSIGN(const uint32_t note, reserveNote(b));
  RV_TRY(beginRtfParagraph(p));
  RV_TRY(appendNoteRef(b, note));
  RV_TRY(p.notes.push(DeferredNote{p.text.subspan(p.pos, end - p.pos), note}));
  p.pos = end;
  return kOk;
}

// \uN: the character, then up to the group's fallback count of the
// characters that stand in for it in readers without Unicode.
Status handleRtfUnicode(RtfParser& p, int32_t value) {
  bool has = true;
  uint32_t codePoint = 0;
  if (value < -65536) {
    has = false;
  } else if (value < 0) {
    codePoint = static_cast<uint32_t>(value + 65536);
  } else {
    codePoint = value > 0x10FFFF ? 0x10FFFF : static_cast<uint32_t>(value);
  }
  // Writers spell characters beyond the first plane as two \u escapes, one
  // per UTF-16 half; the high half waits for its partner. A half without
  // its partner is a character lost, shown as U+FFFD.
  const uint32_t waiting = p.highSurrogate;
  p.highSurrogate = 0;
  uint32_t high = 0;
  if (has && codePoint >= 0xD800 && codePoint <= 0xDBFF) {
    if (waiting != 0) RV_TRY(writeCodePoint(p, 0xFFFD));
    high = codePoint;
    has = false;
  } else if (has && codePoint >= 0xDC00 && codePoint <= 0xDFFF) {
    codePoint = waiting != 0 ? 0x10000 + ((waiting - 0xD800) << 10) + (codePoint - 0xDC00) : 0xFFFD;
  } else if (waiting != 0) {
    RV_TRY(writeCodePoint(p, 0xFFFD));
  }
  if (has) RV_TRY(writeCodePoint(p, codePoint));
  const std::span<const uint8_t> s = p.text;
  for (uint8_t units = p.state.fallbackCount; units > 0 && p.pos < s.size(); --units) {
    const uint8_t c = s[p.pos];
    if (c == '\\') {
      if (p.pos + 3 < s.size() && s[p.pos + 1] == '\'') {
        p.pos += 4;
        continue;
      }
      break;
    }
    if (c == '{' || c == '}') break;
    ++p.pos;
  }
  p.highSurrogate = high;
  return kOk;
}

Status reportUnknownWord(RtfParser& p) {
  if (p.unknownReported) return kOk;
  p.unknownReported = 1;
  return reportRtfUnknownControlWords(*p.input);
}

bool isTextWord(RtfWord word) {
  switch (word) {
    case RtfWord::tab:
    case RtfWord::emdash:
    case RtfWord::endash:
    case RtfWord::lquote:
    case RtfWord::rquote:
    case RtfWord::ldblquote:
    case RtfWord::rdblquote:
    case RtfWord::bullet:
    case RtfWord::u:
    case RtfWord::uc:
      return true;
    default:
      return false;
  }
}

Status handleWord(RtfParser& p, std::string_view letters, Parameter param) {
  const RtfWord word = findRtfWord(letters);
  if (!isTextWord(word)) RV_TRY(flushRtfText(p));
  RtfGroupState& st = p.state;
  const uint8_t on = !param.present || param.value != 0 ? 1 : 0;
  switch (word) {
    case RtfWord::b:
      st.bold = on;
      return kOk;
    case RtfWord::i:
      st.italic = on;
      return kOk;
    case RtfWord::strike:
      st.strike = on;
      return kOk;
    case RtfWord::super:
      st.superscript = on;
      st.subscript = 0;
      return kOk;
    case RtfWord::sub:
      st.subscript = on;
      st.superscript = 0;
      return kOk;
    case RtfWord::nosupersub:
      st.superscript = 0;
      st.subscript = 0;
      return kOk;
    case RtfWord::scaps:
      st.smallCaps = on;
      return kOk;
    case RtfWord::ul:
      st.underline = on;
      return kOk;
    case RtfWord::ulnone:
      st.underline = 0;
      return kOk;
    case RtfWord::plain:
      st.bold = st.italic = st.strike = st.superscript = st.subscript = st.smallCaps = st.underline = 0;
      return kOk;
    case RtfWord::par:
      if (!st.skip) endRtfParagraph(p);
      return kOk;
    case RtfWord::line:
      if (!st.skip && p.leafOpen) RV_TRY(appendHardBreak(*p.input->builder));
      return kOk;
    case RtfWord::tab:
      return writeRtfText(p, " ");
    case RtfWord::uc:
      if (param.present)
        st.fallbackCount = static_cast<uint8_t>(param.value < 0 ? 0 : param.value > 8 ? 8 : param.value);
      return kOk;
    case RtfWord::u:
      return handleRtfUnicode(p, param.present ? param.value : 0);
    case RtfWord::emdash:
      return writeCodePoint(p, 0x2014);
    case RtfWord::endash:
      return writeCodePoint(p, 0x2013);
    case RtfWord::lquote:
      return writeCodePoint(p, 0x2018);
    case RtfWord::rquote:
      return writeCodePoint(p, 0x2019);
    case RtfWord::ldblquote:
      return writeCodePoint(p, 0x201C);
    case RtfWord::rdblquote:
      return writeCodePoint(p, 0x201D);
    case RtfWord::bullet:
      return writeCodePoint(p, 0x2022);
    case RtfWord::bin: {
      // Raw bytes follow, not text: a picture's data, usually.
      if (param.present && param.value > 0) {
        const size_t left = p.text.size() - p.pos;
        p.pos += static_cast<uint64_t>(param.value) < left ? static_cast<size_t>(param.value) : left;
      }
      return kOk;
    }
    case RtfWord::pict:
      if (p.counters.pictures < UINT32_MAX) ++p.counters.pictures;
      st.skip = 1;
      return kOk;
    case RtfWord::object:
      if (p.counters.objects < UINT32_MAX) ++p.counters.objects;
      st.skip = 1;
      return kOk;
    case RtfWord::footnote:
      return captureRtfFootnote(p);
    case RtfWord::field:
      p.fieldDepth = p.depth;
      p.fieldActive = 1;
      p.fieldSkipped = enclosingGroupSkipped(p) ? 1 : 0;
      return kOk;
    case RtfWord::fldinst:
      st.skip = 1;
      st.sink = RtfSink::fieldInstruction;
      p.fieldInstruction.clear();
      return kOk;
    case RtfWord::fldrslt:
      // The result is the text a reader sees even where the field's own
      // group is marked "\*", but not in a destination that is dropped.
      st.skip = p.fieldActive && p.fieldSkipped ? 1 : 0;
      st.sink = RtfSink::body;
      return st.skip ? kOk : beginRtfFieldResult(p);
    case RtfWord::stylesheet: {
      // The stylesheet parser reads the whole group; the tokenizer goes on
      // after it, so that the styles' own properties (\s, \outlinelevel)
      // do not leak into the first paragraph, and no group is read twice.
      size_t end = 0;
      if (findRtfGroupEnd(p, &end)) {
        if (!p.stylesheetRead) {
          p.stylesheetRead = 1;
          RV_TRY(parseRtfStylesheet(p, p.text.subspan(p.pos, end - p.pos)));
        }
        p.pos = end;
      }
      st.skip = 1;
      return kOk;
    }
    case RtfWord::destination:
      st.skip = 1;
      return kOk;
    case RtfWord::fonttbl:
      if (p.fontTableDepth == UINT32_MAX) p.fontTableDepth = p.depth;
      st.skip = 1;
      return kOk;
    case RtfWord::f:
      if (!param.present) return kOk;
      if (p.fontTableDepth != UINT32_MAX) return p.pages->fonts.push(RtfFont{param.value, 0});
      st.codePage = fontCodePage(*p.pages, param.value);
      return kOk;
    case RtfWord::fcharset:
      // \cpg, where a font has both, names the page exactly.
      if (p.fontTableDepth != UINT32_MAX && !p.pages->fonts.empty() && p.pages->fonts.back().codePage == 0)
        p.pages->fonts.back().codePage = charsetCodePage(param.value);
      return kOk;
    case RtfWord::cpg:
      if (p.fontTableDepth != UINT32_MAX && !p.pages->fonts.empty() && param.value > 0)
        p.pages->fonts.back().codePage = clampCodePage(param.value);
      return kOk;
    case RtfWord::deff:
      if (param.present) p.pages->defaultFont = param.value;
      return kOk;
    case RtfWord::ansicpg:
      if (param.present && param.value > 0) p.pages->document = clampCodePage(param.value);
      return kOk;
    case RtfWord::mac:
      p.pages->document = 10000;
      return kOk;
    case RtfWord::pc:
      p.pages->document = 437;
      return kOk;
    case RtfWord::pca:
      p.pages->document = 850;
      return kOk;
    case RtfWord::accepted:
      return kOk;
    case RtfWord::unknown:
      return reportUnknownWord(p);
    default:
      break;
  }
  RV_TRY_ASSIGN(const bool handled, handleRtfParagraphWord(p, word, param.present, param.value));
  (void)handled;
  return kOk;
}

// At a backslash: a control word or a control symbol.
Status handleControl(RtfParser& p) {
  const std::span<const uint8_t> s = p.text;
  ++p.pos;
  if (p.pos >= s.size()) return kOk;
  const uint8_t c = s[p.pos];
  if (isLetter(c)) {
    const size_t start = p.pos;
    while (p.pos < s.size() && isLetter(s[p.pos])) ++p.pos;
    const std::string_view letters(reinterpret_cast<const char*>(s.data() + start), p.pos - start);
    const Parameter param = readParameter(s, p.pos);
    if (p.pos < s.size() && s[p.pos] == ' ') ++p.pos;
    return handleWord(p, letters, param);
  }
  ++p.pos;
  switch (c) {
    case '\'': {
      if (p.pos + 2 > s.size()) return kOk;
      const int byte = hexByte(s, p.pos);
      p.pos += 2;
      if (byte < 0) return kOk;
      if (byte < 0x80) return writeCodePoint(p, static_cast<uint32_t>(byte));
      return writeHighByte(p, static_cast<uint8_t>(byte));
    }
    case '\\':
      return writeRtfText(p, "\\");
    case '{':
      return writeRtfText(p, "{");
    case '}':
      return writeRtfText(p, "}");
    case '~':
      return writeRtfText(p, " ");
    // A non-breaking hyphen is still a hyphen the reader sees.
    case '_':
      return writeRtfText(p, "-");
    case '*':
      RV_TRY(flushRtfText(p));
      p.state.skip = 1;
      return kOk;
    case '\r':
    case '\n':
      // An escaped line end is a paragraph mark: TextEdit ends every
      // paragraph so.
      RV_TRY(flushRtfText(p));
      if (!p.state.skip) endRtfParagraph(p);
      return kOk;
    default:
      return kOk;
  }
}

bool isFiller(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0' || c == 0x1A; }

// After the document's group: line ends, NULs and an end-of-file mark are
// what writers leave there; anything else is reported, never read.
Status endOfDocument(RtfParser& p) {
  const std::span<const uint8_t> rest = p.text.subspan(p.pos);
  p.pos = p.text.size();
  if (std::all_of(rest.begin(), rest.end(), isFiller)) return kOk;
  return reportRtfTrailingContent(*p.input);
}

Status scanRtf(RtfParser& p) {
  const std::span<const uint8_t> s = p.text;
  while (p.pos < s.size()) {
    const uint8_t c = s[p.pos];
    switch (kByteClasses[c]) {
      case kText: {
        const size_t start = p.pos;
        p.pos = textRunEnd(s, p.pos + 1);
        RV_TRY(writeRtfText(p, {reinterpret_cast<const char*>(s.data() + start), p.pos - start}));
        break;
      }
      case kHigh:
        ++p.pos;
        RV_TRY(writeHighByte(p, c));
        break;
      case kNewline:
        ++p.pos;
        break;
      case kBackslash:
        RV_TRY(handleControl(p));
        break;
      case kOpen:
        if (p.depth == kRtfMaxGroupDepth) {
          RV_TRY(reportRtfGroupsTooDeep(*p.input));
          return Error::LimitExceeded;
        }
        p.stack[p.depth++] = p.state;
        ++p.pos;
        break;
      case kClose:
        RV_TRY(flushRtfText(p));
        if (p.depth == 0) {
          p.pos = s.size();
          return kOk;
        }
        ++p.pos;
        p.state = p.stack[--p.depth];
        if (p.fieldActive && p.depth < p.fieldDepth) {
          closeRtfLink(p);
          p.fieldActive = 0;
        }
        if (p.depth < p.fontTableDepth && p.fontTableDepth != UINT32_MAX) {
          p.fontTableDepth = UINT32_MAX;
          sortFonts(*p.pages);
        }
        // The document is one group: its end is the end of the text.
        if (p.depth == 0 && !p.noteParser) return endOfDocument(p);
        break;
      default:
        RV_UNREACHABLE();
    }
  }
  return kOk;
}

uint32_t saturatingAdd(uint32_t a, uint32_t b) { return b > UINT32_MAX - a ? UINT32_MAX : a + b; }

void addCounters(RtfCounters& total, const RtfCounters& more) {
  total.pictures = saturatingAdd(total.pictures, more.pictures);
  total.objects = saturatingAdd(total.objects, more.objects);
  total.nestedCells = saturatingAdd(total.nestedCells, more.nestedCells);
}

// A limit met part way: how far the scan got says what the whole input
// needs. It is built up to where the text waiting for the builder began
// (the position when none waits), and read to the position; a text the
// builder refused says about where inside the waiting text.
struct RtfProgress {
  std::span<const uint8_t> input;
  const RtfParser* parser;
};

ReadPoint rtfReached(const void* progress, const char* refused) {
  const auto& r = *static_cast<const RtfProgress*>(progress);
  const RtfParser& p = *r.parser;
  const auto chars = [](std::span<const uint8_t> bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  // A note's body lies inside the input: its offsets count from there.
  uint64_t start = 0;
  if (!offsetIn(chars(r.input), chars(p.text).data(), &start)) return {r.input.size(), r.input.size()};
  const uint64_t read = start + std::min(p.pos, p.text.size());
  if (p.pending.empty()) return {read, read};
  const uint64_t built = std::min(start + p.pendingFrom, read);
  uint64_t into = 0;
  if (offsetIn(p.pending.view(), refused, &into)) return {std::min(built + into, read), read};
  return {built, read};
}

Status readParsers(ReaderInput& input, Arena& scratch, std::span<const uint8_t> bytes, RtfCounters& counters) {
  RtfCodePages pages(&scratch);
  RtfParser body(input, scratch, pages, bytes, false);
  RtfProgress progress{bytes, &body};
  const ReadProgressScope scope(*input.builder, {rtfReached, &progress, bytes.size()});
  RV_TRY(scanRtf(body));
  RV_TRY(finishRtfBlocks(body));
  if (body.depth > 0) RV_TRY(reportRtfUnclosedGroups(input));
  counters = body.counters;
  DocumentBuilder& b = *input.builder;
  for (const DeferredNote& note : body.notes) {
    beginNoteBody(b, note.note);
    RtfParser parser(input, scratch, pages, note.body, true);
    progress.parser = &parser;
    RV_TRY(scanRtf(parser));
    RV_TRY(finishRtfBlocks(parser));
    progress.parser = &body;
    endNoteBody(b, note.note);
    addCounters(counters, parser.counters);
  }
  return kOk;
}

}  // namespace

Status readRtf(ReaderInput& input) {
  RV_CHECK(!input.source.isFile);
  const std::span<const uint8_t> bytes = input.source.bytes;
  if (bytes.size() < 5 || std::memcmp(bytes.data(), "{\\rtf", 5) != 0) {
    RV_TRY(reportRtfNotRtf(input));
    return Error::Malformed;
  }
  RtfCounters counters;
  {
    Arena scratch(input.arena->backing());
    Status read = readParsers(input, scratch, bytes, counters);
    // The reader's own structure is at most about twenty blocks deep, so the
    // builder refuses depth only under a max_depth set that low: say which.
    if (read.error() == Error::DepthLimitExceeded) return limitExceeded(*input.builder, LimitId::max_depth);
    RV_TRY(read);
  }
  if (counters.pictures > 0) RV_TRY(reportRtfImagesDropped(input));
  if (counters.objects > 0) RV_TRY(reportRtfObjectsDropped(input));
  if (counters.nestedCells > 0) RV_TRY(reportRtfNestedTableFlattened(input));
  return kOk;
}

}  // namespace ravlin

#include "readers/ooxml/xlsx_plain_scanner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/byte_words.h"
#include "core/utf.h"
#include "readers/sheets/sheet_table.h"

namespace ravlin {

namespace {

// Bit 7 set in each byte of `word` that is not a digit: its low bits past
// 9 once "0" is taken away, or itself above 0x7F.
inline uint64_t notDigitBytes(uint64_t word) {
  const uint64_t x = word ^ (kByteOnes * '0');
  return (((x & ~kByteHighs) + kByteOnes * (0x80 - 10)) | x) & kByteHighs;
}

// plainDigits of the `n` (1 to 8) bytes at `p`, from which eight bytes can
// be read: all of them tested and summed at once.
inline uint64_t wordDigits(const char* p, size_t n) {
  const uint64_t word = loadByteWord(p);
  const uint64_t notDigits = notDigitBytes(word);
  const uint64_t x = word ^ (kByteOnes * '0');
  const uint64_t mask = ~uint64_t{0} >> (64 - 8 * n);
  if ((notDigits & mask) != 0) return kNotDigits;
  // The digits moved to the top, zeros before them; then pairs, fours and
  // the eight summed by multiplications, the first digit the highest.
  uint64_t v = (x & mask) << (64 - 8 * n);
  v = v * 10 + (v >> 8);
  constexpr uint64_t kPairs = 0x000000FF000000FF;
  return (((v & kPairs) * (100 + (1000000ULL << 32))) + (((v >> 16) & kPairs) * (1 + (10000ULL << 32)))) >> 32;
}

// The first `c` in [p, end), or null. Sheets put a few bytes between one
// "<" and the next: a short loop beats a call to memchr.
const char* findByte(const char* p, const char* end, char c) {
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi8(c);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, needle)));
    if (hits != 0) return p + __builtin_ctz(hits);
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (*p == c) return p;
  }
  return nullptr;
}

// Bytes of the names the scanner takes: letters, digits, "_", "-", "."
// (and one ":" between a prefix and a local name, checked apart).
constexpr std::array<bool, 256> makePlainNameBytes() {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  t['_'] = t['-'] = t['.'] = true;
  return t;
}
constexpr std::array<bool, 256> kPlainNameByte = makePlainNameBytes();

enum class PlainTag : uint8_t { declined, open, self_closing };

// PlainScanner's work, on a copy of its fields.
struct Scan {
  const XmlReader& xml;
  Arena& arena;
  const char* end;
  const SharedStrings* strings;

  // The text from `p` up to the next `stop` as the parser hands it over:
  // references decoded, UTF-8 checked. Null data: declined. `p` is moved to
  // the stop byte. Values are mostly a few bytes: the first sixteen are
  // tested eight at a time, longer texts handed to the parser's scan.
  [[gnu::always_inline]] Result<std::string_view> text(const char*& p, char stop) {
    const char* q = p;
    unsigned seen = 0;
    bool found = false;
    for (int words = 0; words < 2 && end - q >= 8; ++words) {
      const uint64_t word = loadByteWord(q);
      const uint64_t stops = bytesEqual(word, static_cast<unsigned char>(stop));
      // Flags of the bytes before the first stop (all eight without one).
      const uint64_t before = stops != 0 ? (stops & (0 - stops)) - 1 : ~uint64_t{0};
      if ((bytesEqual(word, '&') & before) != 0) seen |= kXmlRunAmp;
      if ((word & kByteHighs & before) != 0) seen |= kXmlRunHigh;
      if (stops != 0) {
        q += std::countr_zero(stops) / 8;
        found = true;
        break;
      }
      q += 8;
    }
    if (!found) {
      q = scanXmlRun(q, end, stop, &seen);
      if (q == end) return std::string_view{};
    }
    const std::string_view raw(p, static_cast<size_t>(q - p));
    p = q;
    if (seen == 0) return raw;
    return decoded(raw, seen);
  }

  // text(p, '<') for a value of fewer than sixteen bytes with nothing to
  // decode or check, as numbers and indices are; null data, `p` left as it
  // was, for any other.
  [[gnu::always_inline]] std::string_view shortText(const char*& p) const {
#if defined(__SSE2__)
    if (end - p < 16) return {};
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('<'))));
    const auto odd = static_cast<unsigned>(_mm_movemask_epi8(bytes)) |
                     static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('&'))));
    // The bytes before the first stop, none without one.
    const unsigned before = (stops & (0u - stops)) - 1;
    if (stops == 0 || (odd & before) != 0) return {};
    const std::string_view text(p, static_cast<size_t>(std::countr_zero(stops)));
    p += text.size();
    return text;
#else
    (void)p;
    return {};
#endif
  }

  [[gnu::noinline]] Result<std::string_view> decoded(std::string_view raw, unsigned seen) {
    if ((seen & kXmlRunHigh) != 0 && !isValidUtf8(raw)) return std::string_view{};
    if ((seen & kXmlRunAmp) == 0) return raw;
    Result<std::string_view> text = decodeXmlText(arena, raw);
    if (!text.ok()) {
      if (text.error() == Error::OutOfMemory) return Error::OutOfMemory;
      return std::string_view{};
    }
    // A reference never decodes to nothing; kept non-null all the same.
    return text->empty() ? std::string_view(raw.data(), 0) : *text;
  }

  // The attributes of a start tag from `p` (just past its name) to its
  // ">" or "/>", each unprefixed one given to `attribute(local, value)`.
  // Sets `p` past the tag.
  template <class OnAttribute>
  Result<PlainTag> attributes(const char*& p, OnAttribute attribute) {
    uint32_t count = 0;
    for (;;) {
      const char* q = skipXmlSpaces(p, end);
      if (q == end) return PlainTag::declined;
      if (*q == '>') {
        p = q + 1;
        return PlainTag::open;
      }
      if (*q == '/') {
        if (q + 1 == end || q[1] != '>') return PlainTag::declined;
        p = q + 2;
        return PlainTag::self_closing;
      }
      // Attributes are separated by whitespace, as the parser reads them.
      if (q == p) return PlainTag::declined;
      const char* name = q;
      const char* colon = nullptr;
      size_t nameLength = 1;
      if (end - q >= 3 && kPlainNameByte[static_cast<uint8_t>(q[0])] && q[1] == '=' &&
          (q[2] == '"' || q[2] == '\'')) {
        // r="...", s="...", t="...": the names cells carry.
        q += 2;
      } else {
        for (; q < end; ++q) {
          const auto b = static_cast<uint8_t>(*q);
          if (kPlainNameByte[b]) continue;
          if (*q == ':' && colon == nullptr) {
            colon = q;
            continue;
          }
          break;
        }
        nameLength = static_cast<size_t>(q - name);
        const std::string_view qname(name, nameLength);
        if (qname.empty() || (qname.size() >= 5 && qname.substr(0, 5) == "xmlns")) return PlainTag::declined;
        if (colon != nullptr) {
          // The prefix must be bound here, as the parser would require.
          const auto prefixLength = static_cast<size_t>(colon - name);
          if (prefixLength == 0 || prefixLength + 1 == qname.size()) return PlainTag::declined;
          if (!lookupNamespace(xml, qname.substr(0, prefixLength))) return PlainTag::declined;
        }
        q = skipXmlSpaces(q, end);
        if (q == end || *q != '=') return PlainTag::declined;
        q = skipXmlSpaces(q + 1, end);
        if (q == end || (*q != '"' && *q != '\'')) return PlainTag::declined;
      }
      const char quote = *q++;
      RV_TRY_ASSIGN(const std::string_view value, text(q, quote));
      if (value.data() == nullptr) return PlainTag::declined;
      if (++count > kMaxXmlAttributes) return PlainTag::declined;
      if (colon == nullptr) attribute(std::string_view(name, nameLength), value);
      p = q + 1;
    }
  }

  static uint32_t loadWord32(const char* p) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    return word;
  }

  // Names are one to three bytes: a loop, not a call to memcmp.
  static bool startsWith(const char* p, std::string_view name) {
    for (size_t i = 0; i < name.size(); ++i) {
      if (p[i] != name[i]) return false;
    }
    return true;
  }

  // The element name `name` right at `p` (just after "<"), followed by
  // what ends a name in a start tag; `p` is moved past it.
  bool startName(const char*& p, std::string_view name) const {
    if (static_cast<size_t>(end - p) <= name.size() || !startsWith(p, name)) return false;
    const char after = p[name.size()];
    if (!isXmlSpace(after) && after != '/' && after != '>') return false;
    p += name.size();
    return true;
  }

  // "</name>" at `p`; `p` is moved past it.
  bool endTag(const char*& p, std::string_view name) const {
    if (static_cast<size_t>(end - p) < name.size() + 3 || p[0] != '<' || p[1] != '/' ||
        !startsWith(p + 2, name) || p[2 + name.size()] != '>') {
      return false;
    }
    p += name.size() + 3;
    return true;
  }

  // The text of an element just opened, up to its end tag "</name>".
  // Inlined: a result returned through memory is written in two halves and
  // read back whole, a load that waits for both stores to retire.
  [[gnu::always_inline]] Result<std::string_view> content(const char*& p, std::string_view name) {
    const char* q = p;
    RV_TRY_ASSIGN(const std::string_view t, text(q, '<'));
    if (t.data() == nullptr) return t;
    if (!endTag(q, name)) return std::string_view{};
    p = q;
    return t;
  }

  // A value element (v, f, or t) starting at `p` just past "<name": its
  // text, empty when self-closing; null data when declined.
  Result<std::string_view> leaf(const char*& p, std::string_view name) {
    RV_TRY_ASSIGN(const PlainTag tag, attributes(p, [](std::string_view, std::string_view) {}));
    if (tag == PlainTag::declined) return std::string_view{};
    if (tag == PlainTag::self_closing) return std::string_view(p, 0);
    return content(p, name);
  }

  // Gives a shared-string cell its index, `digits` (its value's
  // plainDigits), and asks for the entries that say where that string lies.
  void prefetchEnds(PlainCell& c, uint64_t digits) const {
    c.digits = digits;
    if (digits >= strings->size()) return;
    const uint64_t* ends = strings->ends.data() + digits;
    __builtin_prefetch(ends);
    if (digits > 0) __builtin_prefetch(ends - 1);
  }

  // A cell's start tag from `p` (just past "<c") as spreadsheet programs
  // write it: only r, t and s, each after one space and in double quotes,
  // the reference capitals then digits, the others letters and digits.
  // Declined for any other, `p` left as it was and `start` to be reset;
  // attributes() reads those to the same start. Such values hold nothing
  // to decode, and no bound is checked past the first.
  [[gnu::always_inline]] PlainTag commonCellStart(const char*& p, CellStart& start) const {
    // Three attributes of at most 17 bytes each and the tag's end.
    if (end - p < 64) return PlainTag::declined;
    const char* q = p;
    for (int n = 0;; ++n) {
      // An attribute's space, name, "=" and quote as one word.
      const uint32_t head = loadWord32(q);
      const bool reference = head == loadWord32(" r=\"");
      if (reference || head == loadWord32(" t=\"") || head == loadWord32(" s=\"")) {
        if (n == 3) return PlainTag::declined;
        const char name = q[1];
        q += 4;
        const char* value = q;
        if (reference) {
          // Three letters at most: referenceColumn's sum, which cannot
          // overflow there.
          uint32_t column = 0;
          for (; static_cast<uint8_t>(*q - 'A') < 26; ++q) {
            if (q - value == 3) return PlainTag::declined;
            column = column * 26 + static_cast<uint32_t>(*q - 'A') + 1;
          }
          // The row's digits, eight bytes at once.
          const uint64_t notDigits = notDigitBytes(loadByteWord(q));
          if (notDigits == 0) return PlainTag::declined;
          q += std::countr_zero(notDigits) / 8;
          start.hasReference = true;
          start.column = column;
        } else {
          for (; kPlainNameByte[static_cast<uint8_t>(*q)]; ++q) {
            if (q - value == 12) return PlainTag::declined;
          }
          const std::string_view text(value, static_cast<size_t>(q - value));
          if (name == 't') {
            start.type = cellType(text);
          } else {
            start.style = text;
          }
        }
        if (*q != '"') return PlainTag::declined;
        ++q;
        continue;
      }
      if (q[0] == '>') {
        p = q + 1;
        return PlainTag::open;
      }
      if (q[0] == '/' && q[1] == '>') {
        p = q + 2;
        return PlainTag::self_closing;
      }
      return PlainTag::declined;
    }
  }

  // One cell from just past "<c"; false when declined.
  Result<bool> cell(const char*& p, PlainCell& c) {
    auto attribute = [&](std::string_view local, std::string_view value) {
      if (local.size() != 1) return;
      switch (local[0]) {
        case 'r':
          c.start.hasReference = true;
          c.start.column = referenceColumn(value);
          break;
        case 't':
          c.start.type = cellType(value);
          break;
        case 's':
          c.start.style = value;
          break;
        default:
          break;
      }
    };
    PlainTag tag = commonCellStart(p, c.start);
    if (tag == PlainTag::declined) {
      c.start = CellStart{};
      RV_TRY_ASSIGN(tag, attributes(p, attribute));
    }
    if (tag == PlainTag::declined) return false;
    if (tag == PlainTag::self_closing) {
      c.start.selfClosing = true;
      return true;
    }
    bool valueSeen = false;
    // "<v>" in the first three bytes of a word (the loop below reads it
    // near the part's end).
    constexpr uint64_t kValueStart = '<' | ('v' << 8) | ('>' << 16);
    if (end - p >= 8 && (loadByteWord(p) & 0xFFFFFF) == kValueStart) {
      // "<v>", a value, "</v></c>": nearly every cell.
      const char* q = p + 3;
      c.value = shortText(q);
      if (c.value.data() != nullptr) {
        // Eight bytes can be read from a short text, as sixteen could.
        if (strings != nullptr && c.start.type == CellType::shared) {
          prefetchEnds(c, c.value.size() - 1 < 8 ? wordDigits(c.value.data(), c.value.size()) : plainDigits(c.value));
        }
      } else {
        RV_TRY_ASSIGN(c.value, text(q, '<'));
        if (c.value.data() == nullptr) return false;
        if (strings != nullptr && c.start.type == CellType::shared) prefetchEnds(c, plainDigits(c.value));
      }
      if (end - q >= 8 && loadByteWord(q) == loadByteWord("</v></c>")) {
        p = q + 8;
        return true;
      }
      if (!endTag(q, "v")) return false;
      valueSeen = true;
      p = q;
    }
    for (;;) {
      p = skipXmlSpaces(p, end);
      if (end - p < 4 || *p != '<') return false;
      if (endTag(p, "c")) return true;
      const char* q = p + 1;
      if (q[0] == 'v' && q[1] == '>') {
        // "<v>", as nearly every value is written.
        if (valueSeen) return false;
        valueSeen = true;
        q += 2;
        RV_TRY_ASSIGN(c.value, content(q, "v"));
        if (c.value.data() == nullptr) return false;
        if (strings != nullptr && c.start.type == CellType::shared) prefetchEnds(c, plainDigits(c.value));
      } else if (startName(q, "v")) {
        if (valueSeen) return false;
        valueSeen = true;
        RV_TRY_ASSIGN(c.value, leaf(q, "v"));
        if (c.value.data() == nullptr) return false;
      } else if (startName(q, "f")) {
        if (c.hasFormula) return false;
        c.hasFormula = true;
        RV_TRY_ASSIGN(c.formula, leaf(q, "f"));
        if (c.formula.data() == nullptr) return false;
      } else if (startName(q, "is")) {
        if (valueSeen) return false;
        valueSeen = true;
        RV_TRY_ASSIGN(const PlainTag is, attributes(q, [](std::string_view, std::string_view) {}));
        if (is != PlainTag::open) return false;
        q = skipXmlSpaces(q, end);
        if (q == end || *q != '<') return false;
        ++q;
        if (!startName(q, "t")) return false;
        RV_TRY_ASSIGN(c.value, leaf(q, "t"));
        if (c.value.data() == nullptr) return false;
        q = skipXmlSpaces(q, end);
        if (!endTag(q, "is")) return false;
      } else {
        return false;
      }
      p = q;
    }
  }

  // A shared-strings item from `p` (at "<si"): one t and its text. The
  // position past it, or null when declined.
  Result<const char*> item(const char* p, std::string_view* text) {
    ++p;
    if (!startName(p, "si")) return nullptr;
    RV_TRY_ASSIGN(const PlainTag tag, attributes(p, [](std::string_view, std::string_view) {}));
    if (tag != PlainTag::open) return nullptr;
    p = skipXmlSpaces(p, end);
    if (end - p < 2 || *p != '<') return nullptr;
    ++p;
    if (!startName(p, "t")) return nullptr;
    RV_TRY_ASSIGN(*text, leaf(p, "t"));
    if (text->data() == nullptr) return nullptr;
    p = skipXmlSpaces(p, end);
    if (!endTag(p, "si")) return nullptr;
    return p;
  }

  // A whole row from `p` (at "<row"), into `cells`: the position past it,
  // or null when declined. `selfClosing` tells "<row/>".
  Result<const char*> row(const char* p, bool* selfClosing, Vec<PlainCell>& cells) {
    cells.clear();
    ++p;
    if (!startName(p, "row")) return nullptr;
    RV_TRY_ASSIGN(const PlainTag tag, attributes(p, [](std::string_view, std::string_view) {}));
    if (tag == PlainTag::declined) return nullptr;
    *selfClosing = tag == PlainTag::self_closing;
    if (*selfClosing) return p;
    for (;;) {
      const char* q = p + 2;
      // "<c ", as cells follow one another, before the general tests.
      if (end - p < 4 || p[0] != '<' || p[1] != 'c' || p[2] != ' ') {
        p = skipXmlSpaces(p, end);
        if (end - p < 4 || *p != '<') return nullptr;
        if (endTag(p, "row")) return p;
        q = p + 1;
        if (!startName(q, "c")) return nullptr;
      }
      // Rows far wider than a table holds are left to the parser, which
      // keeps no cell list.
      if (cells.size() >= 2 * kMaxSheetColumns) return nullptr;
      if (cells.spare() == 0) RV_TRY(cells.reserve(std::max<size_t>(cells.size() * 2, 16)));
      // Copied from a constant: a cell made on the stack field by field and
      // copied whole stalls on its own stores.
      static constexpr PlainCell kNoCell{};
      cells.pushUnchecked(kNoCell);
      RV_TRY_ASSIGN(const bool taken, cell(q, cells.back()));
      if (!taken) return nullptr;
      p = q;
    }
  }
};

// The first ">" in [p, end), or null; `sawX` set when an "x" lies before
// it (a namespace declaration may) and null returned as well when an "&"
// does.
const char* findTagEnd(const char* p, const char* end, bool* sawX) {
#if defined(__SSE2__)
  const __m128i close = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i x = _mm_set1_epi8('x');
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto atClose = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, close)));
    const unsigned before = atClose != 0 ? (atClose & (0u - atClose)) - 1 : 0xFFFFu;
    if ((static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, amp))) & before) != 0) return nullptr;
    if ((static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, x))) & before) != 0) *sawX = true;
    if (atClose != 0) return p + __builtin_ctz(atClose);
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (*p == '>') return p;
    if (*p == '&') return nullptr;
    if (*p == 'x') *sawX = true;
  }
  return nullptr;
}

}  // namespace

Result<const char*> PlainScanner::row(const char* p, bool* selfClosing, Vec<PlainCell>& cells) const {
  Scan scan{xml, arena, end, strings};
  return scan.row(p, selfClosing, cells);
}

Result<const char*> PlainScanner::item(const char* p, std::string_view* text) const {
  Scan scan{xml, arena, end, strings};
  return scan.item(p, text);
}

std::optional<uint32_t> quickSheetWidth(std::string_view xml) {
  const char* p = xml.data();
  const char* const end = p + xml.size();
  auto find = [&](const char* from, char c) { return findByte(from, end, c); };
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  // The prolog, then the root's start tag.
  const char* root = find(p, '<');
  while (root != nullptr && end - root >= 2 && root[1] == '?') {
    const char* close = find(root, '>');
    if (close == nullptr) return std::nullopt;
    root = find(close, '<');
  }
  if (root == nullptr) return std::nullopt;
  const char* rootEnd = find(root, '>');
  if (rootEnd == nullptr) return std::nullopt;
  const std::string_view rootTag(root, static_cast<size_t>(rootEnd - root));
  const size_t rootName = rootTag.find_first_of(" \t\r\n/");
  if (rootTag.substr(0, rootName).find(':') != std::string_view::npos) return std::nullopt;
  auto declares = [&](std::string_view ns) {
    const size_t at = rootTag.find(ns);
    return at != std::string_view::npos && at >= 7 && rootTag.substr(at - 7, 7) == "xmlns=\"" &&
           at + ns.size() < rootTag.size() && rootTag[at + ns.size()] == '"';
  };
  if (!declares(kMainNamespace) && !declares(kStrictMainNamespace)) return std::nullopt;

  uint32_t width = 0, cells = 0;
  bool rowOpen = false;
  p = rootEnd + 1;
  while ((p = find(p, '<')) != nullptr) {
    ++p;
    const size_t left = static_cast<size_t>(end - p);
    if (left == 0) return std::nullopt;
    const char first = *p;
    if (first == '!' || first == '?') return std::nullopt;
    if (first == '/') {
      // "</c>" and "</row>"; other end tags say nothing.
      if (left >= 3 && p[1] == 'c' && (p[2] == '>' || isSpace(p[2]))) {
        if (rowOpen && cells < kMaxSheetColumns) ++cells;
        if (cells > width) width = cells;
      } else if (left >= 5 && std::memcmp(p + 1, "row", 3) == 0 && (p[4] == '>' || isSpace(p[4]))) {
        rowOpen = false;
      }
      continue;
    }
    const bool isCell = first == 'c' && left >= 2 && (isSpace(p[1]) || p[1] == '>' || p[1] == '/');
    const bool isRow = !isCell && left >= 4 && std::memcmp(p, "row", 3) == 0 &&
                       (isSpace(p[3]) || p[3] == '>' || p[3] == '/');
    if (!isCell && !isRow) continue;
    // The tag's attributes up to its ">" (values hold no ">" in such sheets;
    // one that does only misjudges the width). A namespace declaration or a
    // reference in it ends the quick walk.
    bool mayDeclare = false;
    const char* close = findTagEnd(p, end, &mayDeclare);
    if (close == nullptr) return std::nullopt;
    const std::string_view tag(p, static_cast<size_t>(close - p));
    if (mayDeclare && tag.find("xmlns") != std::string_view::npos) return std::nullopt;
    // The first " r=" and a quote give the cell's reference; "c r=" leads
    // nearly every cell tag.
    size_t reference = std::string_view::npos;
    if (tag.size() >= 5 && tag[1] == ' ' && tag[2] == 'r' && tag[3] == '=' && (tag[4] == '"' || tag[4] == '\'')) {
      reference = 2;
    } else {
      for (size_t i = 1; i + 2 < tag.size(); ++i) {
        if (tag[i] == 'r' && isSpace(tag[i - 1]) && tag[i + 1] == '=' && (tag[i + 2] == '"' || tag[i + 2] == '\'')) {
          reference = i;
          break;
        }
      }
    }
    const bool selfClosing = tag.back() == '/';
    p = close + 1;
    if (isRow) {
      rowOpen = !selfClosing;
      cells = 0;
      continue;
    }
    if (!rowOpen) continue;
    // The unprefixed r attribute: " r=" then a quoted value.
    if (const size_t at = reference; at != std::string_view::npos) {
      const std::string_view value = tag.substr(at + 3);
      const uint32_t column = referenceColumn(value);
      // The letters stop at the closing quote, if there is one.
      size_t quote = 0;
      while (quote < value.size() && value[quote] >= 'A' && value[quote] <= 'Z') ++quote;
      // A short loop over the few digits left, not a call to memchr.
      const char quoteChar = tag[at + 2];
      while (quote < value.size() && value[quote] != quoteChar) ++quote;
      if (quote == value.size()) return std::nullopt;
      const uint32_t position = column == 0 ? 0 : column - 1;
      const uint32_t upTo = position < kMaxSheetColumns ? position : kMaxSheetColumns;
      if (cells < upTo) cells = upTo;
    }
    if (selfClosing && cells < kMaxSheetColumns) ++cells;
    if (cells > width) width = cells;
    // Most cells are "<v>", a number, "</v></c>": that cell's end at once,
    // as the tag by tag walk would count it.
    if (!selfClosing && end - p >= 3 && p[0] == '<' && p[1] == 'v' && p[2] == '>') {
      const char* value = find(p + 3, '<');
      if (value != nullptr && end - value >= 8 && std::memcmp(value, "</v></c>", 8) == 0) {
        if (cells < kMaxSheetColumns) ++cells;
        if (cells > width) width = cells;
        p = value + 8;
      }
    }
  }
  if (width == 0) return std::nullopt;
  return width;
}

}  // namespace ravlin

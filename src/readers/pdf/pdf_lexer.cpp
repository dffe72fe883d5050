// Byte classes come from one table so that the scans for white space,
// words and numbers are a load and a test per byte. Literal strings are
// measured first and then decoded into a block of their raw size, so a
// string costs one allocation however it is escaped.
#include "readers/pdf/pdf_lexer.h"

#include <array>
#include <charconv>
#include <cstring>

namespace ravlin {

namespace {

// Class bits combine, so a digit carries both kNumber and kHex. '+' and '-' carry no class, so the
// scanners test for them by value.
enum : uint8_t {
  kWhite = 1,
  kDelim = 2,
  kNumber = 4,  // digits and "."
  kHex = 8,
};

// The table is built at compile time. NUL counts as white space, alongside TAB, LF, FF, CR and
// space.
constexpr std::array<uint8_t, 256> makeClasses() {
  std::array<uint8_t, 256> t{};
  for (uint8_t c : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) t[c] |= kWhite;
  for (char c : {'%', '(', ')', '/', '<', '>', '[', ']', '{', '}'}) t[static_cast<uint8_t>(c)] |= kDelim;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kNumber | kHex;
  t['.'] |= kNumber;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= kHex;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= kHex;
  return t;
}
constexpr std::array<uint8_t, 256> kClass = makeClasses();

inline uint8_t byteAt(std::string_view s, uint64_t i) { return static_cast<uint8_t>(s[i]); }

// Expects a byte of class kHex. OR-ing 0x20 folds upper case onto lower case, so 'C' (0x43)
// becomes 'c' (0x63) and gives 12.
int hexValue(uint8_t c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Up to the next white space or delimiter.
uint64_t wordEnd(std::string_view s, uint64_t i) {
  while (i < s.size() && (kClass[byteAt(s, i)] & (kWhite | kDelim)) == 0) ++i;
  return i;
}

// The kind stays end, so a failed token never looks like a real one.
PdfToken failed(Error e) {
  PdfToken t;
  t.error = e;
  return t;
}

PdfToken stringToken(const char* bytes, size_t size) {
  PdfToken t;
  t.kind = PdfTokenKind::string;
  t.bytes = std::string_view(bytes, size);
  return t;
}

// The size is checked against SIZE_MAX before it is narrowed. A size of zero still asks for one
// byte, so an empty string gets a block and nullptr can only mean the allocation failed.
char* allocateBytes(Arena* arena, uint64_t size) {
  if (size > SIZE_MAX) return nullptr;
  return arena->allocateArray<char>(static_cast<size_t>(size == 0 ? 1 : size));
}

// Entered with pos on the '('. The raw length between the parentheses bounds the decoded length,
// because every escape spends at least two bytes to produce at most one.
PdfToken literalString(PdfLexer& lx) {
  const std::string_view s = lx.bytes;
  const uint64_t start = lx.pos + 1;
  // Pass 1: the closing parenthesis. Nothing an escape can hide matters to
  // the nesting except the byte after the backslash.
  uint64_t i = start;
  // Depth starts at 1 for the opening parenthesis, and unescaped inner pairs nest, so "(a(b)c)"
  // closes at its last ')'.
  uint64_t depth = 1;
  for (;;) {
    // Without a closing parenthesis, pos goes to the end, so a caller that keeps reading stops.
    if (i >= s.size()) {
      lx.pos = s.size();
      return failed(Error::Malformed);
    }
    const uint8_t c = byteAt(s, i);
    if (c == '\\') {
      if (i + 1 >= s.size()) {
        lx.pos = s.size();
        return failed(Error::Malformed);
      }
      // Stepping over the backslash and its byte keeps "\)" from closing the string and keeps "\\"
      // from escaping what follows.
      i += 2;
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      break;
    }
    ++i;
  }
  const uint64_t close = i;
  // Pos moves past the close before allocating, so an OutOfMemory result still moves forward.
  lx.pos = close + 1;
  char* out = allocateBytes(lx.arena, close - start);
  if (out == nullptr) return failed(Error::OutOfMemory);
  // Pass 2: decode into the block.
  size_t n = 0;
  for (i = start; i < close;) {
    const uint8_t c = byteAt(s, i++);
    if (c != '\\') {
      out[n++] = static_cast<char>(c);
      continue;
    }
    // Pass 1 stepped over whole escape pairs, so the escaped byte always lies before the close.
    const uint8_t e = byteAt(s, i++);
    switch (e) {
      case 'n': out[n++] = '\n'; break;
      case 'r': out[n++] = '\r'; break;
      case 't': out[n++] = '\t'; break;
      case 'b': out[n++] = '\b'; break;
      case 'f': out[n++] = '\f'; break;
      // A backslash before an end of line continues the string and yields nothing; CR LF counts as
      // one end of line.
      case '\n': break;
      case '\r':
        if (i < close && byteAt(s, i) == '\n') ++i;
        break;
      default:
        // Takes up to three octal digits, and the value is masked to a byte: "\101" gives 65, and
        // "\777" gives 511 & 0xff = 255.
        if (e >= '0' && e <= '7') {
          unsigned v = e - '0';
          for (int k = 0; k < 2 && i < close && byteAt(s, i) >= '0' && byteAt(s, i) <= '7'; ++k) {
            v = v * 8 + (byteAt(s, i++) - '0');
          }
          out[n++] = static_cast<char>(v & 0xff);
        } else {
          // For any other escape the backslash is dropped and the byte is kept.
          out[n++] = static_cast<char>(e);  // also "(", ")" and the backslash
        }
    }
  }
  return stringToken(out, n);
}

// Entered on a '<' that nextPdfToken has checked is neither "<<" nor the last byte, so start lies
// inside the bytes.
PdfToken hexString(PdfLexer& lx) {
  const std::string_view s = lx.bytes;
  const uint64_t start = lx.pos + 1;
  const void* gt = std::memchr(s.data() + start, '>', s.size() - start);
  if (gt == nullptr) {
    lx.pos = s.size();
    return failed(Error::Malformed);
  }
  const uint64_t close = static_cast<uint64_t>(static_cast<const char*>(gt) - s.data());
  // This matches decodePdfHex's bound. Three digits, for example, need (3 + 1) / 2 = 2 bytes.
  char* out = allocateBytes(lx.arena, (close - start + 1) / 2);
  if (out == nullptr) {
    lx.pos = close + 1;
    return failed(Error::OutOfMemory);
  }
  size_t n = 0, bad = 0;
  if (!decodePdfHex(s.substr(start, close - start), out, &n, &bad)) {
    // Resumes just after the bad byte. In "<4G>", bad is 1, so pos lands right after the 'G'.
    lx.pos = start + bad + 1;
    return failed(Error::Malformed);
  }
  lx.pos = close + 1;
  return stringToken(out, n);
}

// The name runs from after the '/' to the next white space or delimiter, and it may be empty.
// Without a '#', the name is a view and nothing is allocated.
PdfToken nameToken(PdfLexer& lx) {
  const std::string_view s = lx.bytes;
  const uint64_t start = lx.pos + 1;
  const uint64_t end = wordEnd(s, start);
  lx.pos = end;
  const std::string_view raw = s.substr(start, end - start);
  PdfToken t;
  t.kind = PdfTokenKind::name;
  if (raw.find('#') == std::string_view::npos) {
    t.bytes = raw;
    return t;
  }
  char* out = allocateBytes(lx.arena, raw.size());
  if (out == nullptr) return failed(Error::OutOfMemory);
  size_t n = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<uint8_t>(raw[i]);
    // A '#' is decoded only when two hex digits follow it: "#4a" gives the byte 0x4A. Otherwise
    // the '#' is kept as it is.
    if (c == '#' && i + 2 < raw.size() && (kClass[static_cast<uint8_t>(raw[i + 1])] & kHex) &&
        (kClass[static_cast<uint8_t>(raw[i + 2])] & kHex)) {
      out[n++] = static_cast<char>(hexValue(static_cast<uint8_t>(raw[i + 1])) << 4 |
                                   hexValue(static_cast<uint8_t>(raw[i + 2])));
      i += 2;
    } else {
      out[n++] = static_cast<char>(c);
    }
  }
  t.bytes = std::string_view(out, n);
  return t;
}

// Digits with at most one point and at least one digit, after an optional
// sign; false for anything else.
bool readReal(std::string_view text, double* out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // A second sign is refused here, since from_chars would accept the '-' in "--5".
  if (text.empty() || text[0] == '+' || text[0] == '-') return false;
  double v = 0;
  // Fixed format accepts no exponent, and the whole text must be consumed.
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  *out = negative ? -v : v;
  return true;
}

// Entered on a digit, '.', '+' or '-'. The scan takes only digits and points, so "5-3" reads as 5
// and then "-3", and "12abc" reads as 12 and then the keyword "abc".
PdfToken numberToken(PdfLexer& lx) {
  const std::string_view s = lx.bytes;
  const uint64_t start = lx.pos;
  uint64_t i = start + 1;
  bool point = byteAt(s, start) == '.';
  while (i < s.size() && (kClass[byteAt(s, i)] & kNumber)) {
    point |= byteAt(s, i) == '.';
    ++i;
  }
  lx.pos = i;
  std::string_view text = s.substr(start, i - start);
  PdfToken t;
  if (!point) {
    // from_chars rejects a leading '+' for integers but accepts '-'. A digit run too large for
    // int64_t fails here and falls through to be read as a real.
    std::string_view digits = text[0] == '+' ? text.substr(1) : text;
    int64_t v = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (!digits.empty() && r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
      t.kind = PdfTokenKind::integer;
      t.integer = v;
      return t;
    }
  }
  t.kind = PdfTokenKind::real;
  if (readReal(text, &t.real)) return t;
  // A text without digits ("-", ".", "+.") reads as zero of its sign: a
  // zero goes before a leading point and after the end.
  if (text.size() <= 62) {
    char buf[64];
    size_t n = 0;
    size_t k = 0;
    if (text[0] == '+' || text[0] == '-') buf[n++] = text[k++];
    if (k < text.size() && text[k] == '.') buf[n++] = '0';
    for (; k < text.size(); ++k) buf[n++] = text[k];
    buf[n++] = '0';
    if (readReal(std::string_view(buf, n), &t.real)) return t;
  }
  return failed(Error::Malformed);
}

}  // namespace

bool isPdfWhiteSpace(uint8_t byte) { return (kClass[byte] & kWhite) != 0; }

bool decodePdfHex(std::string_view digits, char* out, size_t* written, size_t* bad) {
  size_t n = 0;
  // High holds a pending high nibble, or -1 when none is pending.
  int high = -1;
  for (size_t i = 0; i < digits.size(); ++i) {
    const auto c = static_cast<uint8_t>(digits[i]);
    const uint8_t cls = kClass[c];
    if (cls & kWhite) continue;
    if ((cls & kHex) == 0) {
      *bad = i;
      *written = n;
      return false;
    }
    if (high < 0) {
      high = hexValue(c);
    } else {
      out[n++] = static_cast<char>(high << 4 | hexValue(c));
      high = -1;
    }
  }
  // An odd digit count pads the last nibble: "ABC" gives 0xAB and then 0xC0.
  if (high >= 0) out[n++] = static_cast<char>(high << 4);
  *written = n;
  return true;
}
bool isPdfDelimiter(uint8_t byte) { return (kClass[byte] & kDelim) != 0; }

// A comment stops before its end of line, which the next turn of the loop skips as white space.
void skipPdfWhiteSpace(PdfLexer& lx) {
  const std::string_view s = lx.bytes;
  uint64_t i = lx.pos;
  while (i < s.size()) {
    const uint8_t c = byteAt(s, i);
    if (kClass[c] & kWhite) {
      ++i;
    } else if (c == '%') {
      while (i < s.size() && byteAt(s, i) != '\n' && byteAt(s, i) != '\r') ++i;
    } else {
      break;
    }
  }
  lx.pos = i;
}

bool takePdfKeyword(PdfLexer& lx, std::string_view word) {
  const uint64_t saved = lx.pos;
  skipPdfWhiteSpace(lx);
  const std::string_view s = lx.bytes;
  // The wordEnd test rejects a mere prefix: the word "R" does not match "RG". Pos is at most the
  // size after skipping, so the subtraction cannot wrap.
  if (s.size() - lx.pos >= word.size() && s.substr(lx.pos, word.size()) == word &&
      wordEnd(s, lx.pos) == lx.pos + word.size()) {
    lx.pos += word.size();
    return true;
  }
  // Restoring the saved position also undoes the skipped white space.
  lx.pos = saved;
  return false;
}

PdfToken nextPdfToken(PdfLexer& lx) {
  skipPdfWhiteSpace(lx);
  const std::string_view s = lx.bytes;
  if (lx.pos >= s.size()) {
    lx.pos = s.size();
    // Running out of bytes gives kind end with no error.
    return PdfToken{};
  }
  const uint8_t c = byteAt(s, lx.pos);
  PdfToken t;
  switch (c) {
    case '(':
      return literalString(lx);
    case '<':
      if (lx.pos + 1 < s.size() && byteAt(s, lx.pos + 1) == '<') {
        lx.pos += 2;
        t.kind = PdfTokenKind::dictOpen;
        return t;
      }
      // A lone '<' as the last byte cannot start either a dictionary or a hex string.
      if (lx.pos + 1 >= s.size()) {
        lx.pos = s.size();
        return failed(Error::Malformed);
      }
      return hexString(lx);
    case '>':
      if (lx.pos + 1 < s.size() && byteAt(s, lx.pos + 1) == '>') {
        lx.pos += 2;
        t.kind = PdfTokenKind::dictClose;
        return t;
      }
      // A stray '>' costs one byte, so reading still moves forward.
      ++lx.pos;
      return failed(Error::Malformed);
    case '[':
      ++lx.pos;
      t.kind = PdfTokenKind::arrayOpen;
      return t;
    case ']':
      ++lx.pos;
      t.kind = PdfTokenKind::arrayClose;
      return t;
    case ')':
    case '{':
    case '}':
      t.kind = PdfTokenKind::keyword;
      t.bytes = s.substr(lx.pos, 1);
      ++lx.pos;
      return t;
    case '/':
      return nameToken(lx);
    default:
      break;
  }
  // Every delimiter is handled above, and '%' was consumed as a comment, so this keyword holds at
  // least one byte and pos always advances.
  if ((kClass[c] & kNumber) || c == '+' || c == '-') return numberToken(lx);
  const uint64_t end = wordEnd(s, lx.pos);
  t.kind = PdfTokenKind::keyword;
  t.bytes = s.substr(lx.pos, end - lx.pos);
  lx.pos = end;
  return t;
}

}  // namespace ravlin

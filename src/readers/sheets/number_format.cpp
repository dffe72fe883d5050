#include "readers/sheets/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/ascii.h"

namespace ravlin {

namespace {

constexpr uint64_t kSecondsPerDay = 86400;

// "[h]", "[mm]", "[SS]": one of h, m, s repeated, in either case.
bool isElapsedBracket(std::string_view inner) {
  if (inner.empty()) return false;
  const char first = asciiLower(inner[0]);
  if (first != 'h' && first != 'm' && first != 's') return false;
  for (char c : inner) {
    if (asciiLower(c) != first) return false;
  }
  return true;
}

// Past the quoted text, escaped character ("\\", "_" and "*" take the next
// one) or bracketed section that begins at code[i]; i when none does. An
// unclosed quote runs to the end, an unclosed bracket is skipped alone. A
// closed bracket's inner text goes to `bracket`.
size_t skipLiteral(std::string_view code, size_t i, std::string_view* bracket) {
  switch (code[i]) {
    case '"': {
      const size_t close = code.find('"', i + 1);
      return close == std::string_view::npos ? code.size() : close + 1;
    }
    case '\\':
    case '_':
    case '*':
      return i + 2 < code.size() ? i + 2 : code.size();
    case '[': {
      const size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) return i + 1;
      *bracket = code.substr(i + 1, close - i - 1);
      return close + 1;
    }
    default:
      return i;
  }
}

// x moved into the 1900 count; NaN and infinities stay what they are.
double inDate1900(double x, bool date1904) { return date1904 ? x + static_cast<double>(kDate1904Offset) : x; }

}  // namespace

NumberFormatKind classifyFormatCode(std::string_view code) {
  bool date = false, time = false, monthOrMinute = false, elapsed = false;
  size_t i = 0;
  while (i < code.size()) {
    std::string_view bracket;
    if (const size_t past = skipLiteral(code, i, &bracket); past != i) {
      if (isElapsedBracket(bracket)) elapsed = true;
      i = past;
      continue;
    }
    const char c = code[i];
    switch (c) {
      case '%':
        return NumberFormatKind::percent;
      case 'd':
      case 'D':
      case 'y':
      case 'Y':
        date = true;
        break;
      case 'h':
      case 'H':
      case 's':
      case 'S':
        time = true;
        break;
      case 'm':
      case 'M':
        monthOrMinute = true;
        break;
      default:
        break;
    }
    ++i;
  }
  if (time || elapsed) {
    if (date && time) return NumberFormatKind::date_time;
    if (elapsed) return NumberFormatKind::elapsed_time;
    return NumberFormatKind::time;
  }
  if (date || monthOrMinute) return NumberFormatKind::date;
  return NumberFormatKind::general;
}

NumberFormatKind builtinFormatKind(uint32_t id) {
  if (id == 9 || id == 10) return NumberFormatKind::percent;
  if (id >= 14 && id <= 17) return NumberFormatKind::date;
  if ((id >= 18 && id <= 21) || id == 45 || id == 47) return NumberFormatKind::time;
  if (id == 22) return NumberFormatKind::date_time;
  if (id == 46) return NumberFormatKind::elapsed_time;
  return NumberFormatKind::general;
}

namespace {

constexpr uint8_t kMostDecimals = 30;  // decimals or fraction digits a code can ask for
constexpr int kMostShift = 60;         // powers of ten a code's "%" and "," can move a number
constexpr size_t kMostItems = 96;      // pieces of one section; a longer code is cut there

bool isPlaceholder(char c) { return c == '0' || c == '#' || c == '?'; }

// Bytes of the UTF-8 character that starts with `lead` (1 for a stray byte).
size_t utf8Length(char lead) {
  const auto b = static_cast<unsigned char>(lead);
  return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
}

// A finite number's decimal digits, value = 0.d1...dn x 10^point, at most
// 15 of them and no trailing zero; none for zero.
struct Digits {
  char d[24] = {};
  int n = 0;
  int point = 0;
  bool negative = false;

  void trim() {
    while (n > 0 && d[n - 1] == '0') --n;
    if (n == 0) point = 0;
  }
  // Keeps the first `keep` digits, rounding half away from zero.
  void roundTo(int keep) {
    if (keep >= n) return;
    if (keep < 0) {
      n = 0;
      point = 0;
      return;
    }
    const bool up = d[keep] >= '5';
    n = keep;
    if (up) {
      int i = keep - 1;
      while (i >= 0 && d[i] == '9') --i;
      if (i < 0) {
        d[0] = '1';
        n = 1;
        ++point;
        return;
      }
      ++d[i];
      n = i + 1;
    }
    trim();
  }
  char at(int i) const { return i >= 0 && i < n ? d[i] : '0'; }
};

Digits digitsOf(double value) {
  Digits x;
  x.negative = std::signbit(value);
  if (value == 0) return x;
  // The shortest digits that read back as the value, "d.ddd...e+XX" (at
  // most 17), then rounded to fifteen as a spreadsheet rounds what it
  // shows: 0.1395431146442365 shows 0.139543114644237.
  char text[40];
  const std::to_chars_result done =
      std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific);
  const char* e = std::find(text, done.ptr, 'e');
  int exp10 = 0;
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), done.ptr, exp10);
  x.d[x.n++] = text[0];
  for (const char* p = text + 1; p < e && x.n < 17; ++p) {
    if (*p != '.') x.d[x.n++] = *p;
  }
  x.point = exp10 + 1;
  x.trim();
  x.roundTo(15);
  return x;
}

// Room for the longest text: the largest double shifted by 60 places has 369
// integer digits and 122 commas, with a sign, a point and 30 decimals; what
// a code adds as literal text is cut at the end of the room.
constexpr size_t kShownCapacity = 2048;

struct ShownText {
  char text[kShownCapacity];
  size_t n = 0;
  void put(char c) {
    if (n < kShownCapacity) text[n++] = c;
  }
  void put(std::string_view s) {
    for (char c : s) put(c);
  }
  void repeat(char c, int count) {
    for (int i = 0; i < count; ++i) put(c);
  }
  void number(uint64_t v, int width) {
    char digits[24];
    const std::to_chars_result done = std::to_chars(digits, digits + sizeof digits, v);
    repeat('0', width - static_cast<int>(done.ptr - digits));
    put(std::string_view(digits, static_cast<size_t>(done.ptr - digits)));
  }
};

// The common numbers (counts, ids, amounts with a few decimals) without the
// search for their shortest digits: a value that is exactly the nearest
// double to m / 10^k, with m below 10^15 and k at most 4, shows as m with
// k decimals. Fifteen digits or fewer read back as themselves, so no other
// text of at most fifteen digits, shorter or not, reads back as the value:
// these are its shortest digits, which need no rounding. For any
// other value (zero included): 0, nothing written. Otherwise the length of
// the text written to `out`.
size_t writeShortDecimal(double value, char (&out)[kShortGeneralCapacity]) {
  constexpr double kScales[] = {1, 10, 100, 1000, 10000};
  const double magnitude = std::fabs(value);
  if (value == 0 || !(magnitude < 1e15)) return 0;
  for (int k = 0; k < 5; ++k) {
    const double scaled = magnitude * kScales[k];
    if (!(scaled < 1e15)) return 0;
    if (scaled != std::trunc(scaled) || scaled / kScales[k] != magnitude) continue;
    char digits[24];
    const std::to_chars_result done = std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(scaled));
    size_t length = static_cast<size_t>(done.ptr - digits);
    size_t decimals = static_cast<size_t>(k);
    // A product that came out whole at k places may end in zeros.
    while (decimals > 0 && digits[length - 1] == '0') {
      --length;
      --decimals;
    }
    // At most a sign, "0.", four zeros and fifteen digits.
    char* p = out;
    if (value < 0) *p++ = '-';
    if (length <= decimals) {
      *p++ = '0';
      *p++ = '.';
      for (size_t i = length; i < decimals; ++i) *p++ = '0';
      std::memcpy(p, digits, length);
      p += length;
    } else {
      std::memcpy(p, digits, length - decimals);
      p += length - decimals;
      if (decimals > 0) {
        *p++ = '.';
        std::memcpy(p, digits + length - decimals, decimals);
        p += decimals;
      }
    }
    return static_cast<size_t>(p - out);
  }
  return 0;
}

void writePositional(const Digits& x, ShownText& out) {
  if (x.n == 0) return out.put('0');
  if (x.negative) out.put('-');
  if (x.point <= 0) {
    out.put("0.");
    out.repeat('0', -x.point);
    for (int i = 0; i < x.n; ++i) out.put(x.d[i]);
  } else {
    for (int i = 0; i < std::max(x.n, x.point); ++i) {
      if (i == x.point) out.put('.');
      out.put(x.at(i));
    }
  }
}

// --- sections

struct Condition {
  char op = 0;  // '<', '>', '=', 'l' (<=), 'g' (>=), 'n' (<>); 0: none
  double operand = 0;

  bool holds(double v) const {
    switch (op) {
      case '<':
        return v < operand;
      case '>':
        return v > operand;
      case '=':
        return v == operand;
      case 'l':
        return v <= operand;
      case 'g':
        return v >= operand;
      case 'n':
        return v != operand;
      default:
        return true;
    }
  }
};

// "[<100]", "[>=0]", "[<>5]": a condition; anything else is none.
Condition parseCondition(std::string_view inner) {
  Condition c;
  size_t skip = 1;
  if (inner.starts_with("<=")) {
    c.op = 'l', skip = 2;
  } else if (inner.starts_with(">=")) {
    c.op = 'g', skip = 2;
  } else if (inner.starts_with("<>")) {
    c.op = 'n', skip = 2;
  } else if (!inner.empty() && (inner[0] == '<' || inner[0] == '>' || inner[0] == '=')) {
    c.op = inner[0];
  } else {
    return c;
  }
  const std::from_chars_result read = std::from_chars(inner.data() + skip, inner.data() + inner.size(), c.operand);
  if (read.ec != std::errc()) c.op = 0;
  return c;
}

struct Section {
  std::string_view text;
  Condition condition;
};

// The code's sections (at most four, split at ";" outside quotes, escapes
// and brackets) and how many there are.
int splitSections(std::string_view code, Section (&out)[4]) {
  int count = 0;
  size_t start = 0, i = 0;
  while (i < code.size()) {
    std::string_view bracket;
    if (const size_t past = skipLiteral(code, i, &bracket); past != i) {
      if (const Condition c = parseCondition(bracket); c.op != 0) out[count].condition = c;
      i = past;
      continue;
    }
    if (code[i] == ';') {
      out[count++].text = code.substr(start, i - start);
      if (count == 4) return count;
      start = i + 1;
    }
    ++i;
  }
  out[count++].text = code.substr(start);
  return count;
}

struct Chosen {
  std::string_view text;
  bool found = false;
  bool dropSign = false;  // the section stands for negatives and writes its own sign, if any
};

// The section that shows `v`: positive;negative;zero, each only when
// written, or the first whose condition holds (a section without one takes
// what the conditions before it left). The fourth section is for text.
Chosen chooseSection(std::string_view code, double v) {
  Section s[4];
  const int n = std::min(splitSections(code, s), 3);
  Chosen chosen;
  if (s[0].condition.op != 0 || (n > 1 && s[1].condition.op != 0)) {
    for (int i = 0; i < n; ++i) {
      if (!s[i].condition.holds(v)) continue;
      // A negative number in the second section, whose condition sends it
      // only negatives, drops its sign there as in the plain negative section.
      const Condition& c = s[i].condition;
      chosen.dropSign = i == 1 && v < 0 && (c.op == 0 || ((c.op == '<' || c.op == 'l') && c.operand <= 0));
      chosen.text = s[i].text;
      chosen.found = true;
      return chosen;
    }
    return chosen;
  }
  int i = 0;
  if (v < 0 && n >= 2) {
    i = 1;
    chosen.dropSign = true;
  } else if (v == 0 && n >= 3) {
    i = 2;
  }
  chosen.text = s[i].text;
  chosen.found = true;
  return chosen;
}

// --- numbers

// Literal text at code[i]: "quoted", \x, _x (room for x: a space), *x (a
// fill, which a text has no width for: nothing) or a bracket, whose
// currency symbol ([$€-407]) is text and whose other contents (colours,
// conditions, locales) are not. `past` is i when none starts there.
struct Literal {
  size_t past = 0;
  std::string_view text;
  std::string_view bracket;  // a closed bracket's contents
};

Literal readLiteral(std::string_view code, size_t i) {
  static constexpr std::string_view kSpace = " ";
  Literal l{i, {}, {}};
  const size_t next = i + 1 < code.size() ? i + 1 + utf8Length(code[i + 1]) : code.size();
  switch (code[i]) {
    case '"': {
      const size_t close = code.find('"', i + 1);
      const size_t end = close == std::string_view::npos ? code.size() : close;
      l.text = code.substr(i + 1, end - i - 1);
      l.past = std::min(end + 1, code.size());
      break;
    }
    case '\\':
      if (i + 1 < code.size()) l.text = code.substr(i + 1, next - i - 1);
      l.past = std::min(next, code.size());
      break;
    case '_':
      l.text = kSpace;
      l.past = std::min(next, code.size());
      break;
    case '*':
      l.past = std::min(next, code.size());
      break;
    case '[': {
      const size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) {
        l.past = i + 1;
        break;
      }
      l.bracket = code.substr(i + 1, close - i - 1);
      if (l.bracket.starts_with('$')) {
        const size_t dash = l.bracket.find('-');
        l.text = l.bracket.substr(1, dash == std::string_view::npos ? dash : dash - 1);
      }
      l.past = close + 1;
      break;
    }
    default:
      break;
  }
  return l;
}


enum class Piece : uint8_t { literal, digit, point, exponent, slash, general };

struct Item {
  Piece piece = Piece::literal;
  char ch = 0;            // the placeholder, or the exponent's sign
  std::string_view text;  // a literal's text
};

struct NumberCode {
  Item items[kMostItems];
  size_t count = 0;
  bool grouping = false;
  int shift = 0;  // powers of ten: +2 per "%", -3 per scaling ","

  void add(Piece piece, char ch = 0, std::string_view text = {}) {
    if (count < kMostItems) items[count++] = Item{piece, ch, text};
  }
};

// A section that is no date, as pieces: placeholders, the point, the
// exponent, the fraction's slash, "General" (and "@") and literal text.
void readNumberCode(std::string_view code, NumberCode& c) {
  static constexpr std::string_view kPercent = "%";
  static constexpr std::string_view kComma = ",";
  bool point = false, exponent = false, digits = false;
  size_t i = 0;
  while (i < code.size()) {
    const char ch = code[i];
    if (isPlaceholder(ch)) {
      c.add(Piece::digit, ch);
      digits = true;
      ++i;
      continue;
    }
    if (const Literal l = readLiteral(code, i); l.past != i) {
      if (!l.text.empty()) c.add(Piece::literal, 0, l.text);
      i = l.past;
      continue;
    }
    switch (ch) {
      case '.':
        if (!point && !exponent) {
          point = true;
          c.add(Piece::point);
        } else {
          c.add(Piece::literal, 0, code.substr(i, 1));
        }
        ++i;
        continue;
      case ',': {
        size_t end = i;
        while (end < code.size() && code[end] == ',') ++end;
        const bool afterDigit = c.count > 0 && c.items[c.count - 1].piece == Piece::digit;
        if (afterDigit && !point && !exponent && end < code.size() && isPlaceholder(code[end])) {
          c.grouping = true;
        } else if (afterDigit) {
          c.shift -= 3 * static_cast<int>(std::min<size_t>(end - i, 30));  // thousands, scaled away
        } else {
          for (size_t k = i; k < end; ++k) c.add(Piece::literal, 0, kComma);
        }
        i = end;
        continue;
      }
      case 'E':
      case 'e':
        if (digits && !exponent && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
          exponent = true;
          c.add(Piece::exponent, code[i + 1], code.substr(i, 1));
          i += 2;
          continue;
        }
        break;
      case '%':
        c.shift += 2;
        c.add(Piece::literal, 0, kPercent);
        ++i;
        continue;
      case '/':
        c.add(Piece::slash);
        ++i;
        continue;
      case '@':
        c.add(Piece::general);
        ++i;
        continue;
      case 'G':
      case 'g':
        if (asciiStartsWithIgnoreCase(code.substr(i), "General")) {
          c.add(Piece::general);
          i += 7;
          continue;
        }
        break;
      default:
        break;
    }
    const size_t length = std::min(utf8Length(ch), code.size() - i);
    c.add(Piece::literal, 0, code.substr(i, length));
    i += length;
  }
  c.shift = std::clamp(c.shift, -kMostShift, kMostShift);
}

// Writes the integer placeholders of the run [from, to) of items with the
// integer digits `digits` (no leading zero; empty for 0): right-aligned, the
// first placeholder taking any digits beyond the others, "0" padding with a
// zero, "?" with a space, "#" with nothing; literals between them stay.
// Whether any digit was written.
bool writeInteger(const NumberCode& c, size_t from, size_t to, std::string_view digits, bool grouping,
                  ShownText& out) {
  int places = 0;
  for (size_t k = from; k < to; ++k) places += c.items[k].piece == Piece::digit;
  const int length = static_cast<int>(digits.size());
  bool wrote = false;
  auto digitAt = [&](int position, char d) {  // position counted from the right, from 0
    out.put(d);
    wrote = true;
    if (grouping && position > 0 && position % 3 == 0) out.put(',');
  };
  int j = 0;
  for (size_t k = from; k < to; ++k) {
    const Item& item = c.items[k];
    if (item.piece == Piece::literal) {
      out.put(item.text);
      continue;
    }
    if (item.piece != Piece::digit) continue;
    if (j == 0) {
      for (int extra = 0; extra < length - places; ++extra) digitAt(length - 1 - extra, digits[extra]);
    }
    const int index = j + length - places;
    const int position = places - 1 - j;
    if (index >= 0) {
      digitAt(position, digits[index]);
    } else if (item.ch == '0') {
      digitAt(position, '0');
    } else if (item.ch == '?') {
      out.put(' ');
    }
    ++j;
  }
  return wrote;
}

// The whole-number digits of x (rounded), none for a value below 1.
std::string_view integerDigits(const Digits& x, char (&buffer)[400]) {
  int length = std::min(std::max(x.point, 0), static_cast<int>(sizeof buffer));
  for (int i = 0; i < length; ++i) buffer[i] = x.at(i);
  return std::string_view(buffer, static_cast<size_t>(length));
}

// The positions of a section's pieces: where the point, the exponent and
// the fraction's slash stand (count when absent).
struct Layout {
  size_t point, exponent, slash, general;
  int integers = 0, decimals = 0, exponentDigits = 0;
};

Layout layoutOf(const NumberCode& c) {
  Layout l{c.count, c.count, c.count, c.count};
  for (size_t k = 0; k < c.count; ++k) {
    const Piece p = c.items[k].piece;
    if (p == Piece::point && l.point == c.count) l.point = k;
    if (p == Piece::exponent && l.exponent == c.count) l.exponent = k;
    if (p == Piece::slash && l.slash == c.count) l.slash = k;
    if (p == Piece::general && l.general == c.count) l.general = k;
    if (p != Piece::digit) continue;
    if (k > l.exponent) {
      ++l.exponentDigits;
    } else if (l.point != c.count) {
      ++l.decimals;
    } else {
      ++l.integers;
    }
  }
  l.decimals = std::min(l.decimals, static_cast<int>(kMostDecimals));
  return l;
}

// The decimals of x from digit `from` on, as the placeholders of items
// [begin, end) show them: trailing zeros under "#" dropped, under "?" spaces.
void writeDecimals(const NumberCode& c, size_t begin, size_t end, const Digits& x, int from, int decimals,
                   ShownText& out) {
  int shown = decimals;
  // Trailing zeros drop back to the last "0" placeholder.
  int placeholder = decimals;
  for (size_t k = end; k-- > begin && placeholder > 0;) {
    if (c.items[k].piece != Piece::digit) continue;
    --placeholder;
    if (x.at(from + placeholder) != '0' || c.items[k].ch == '0') break;
    if (c.items[k].ch == '#') shown = placeholder;
  }
  if (shown > 0) out.put('.');
  int j = 0;
  for (size_t k = begin; k < end; ++k) {
    const Item& item = c.items[k];
    if (item.piece == Piece::literal) {
      out.put(item.text);
    } else if (item.piece == Piece::digit && j < decimals) {
      if (j < shown) {
        // A "?" shows a space for a zero that only zeros follow.
        bool restZero = true;
        for (int r = j; r < decimals; ++r) restZero = restZero && x.at(from + r) == '0';
        out.put(item.ch == '?' && restZero ? ' ' : x.at(from + j));
      }
      ++j;
    }
  }
}

void writeFixed(const NumberCode& c, const Layout& l, Digits x, bool sign, ShownText& out) {
  x.roundTo(x.point + l.decimals);
  if (sign && x.negative && x.n > 0) out.put('-');
  char buffer[400];
  const std::string_view digits = integerDigits(x, buffer);
  const size_t end = std::min(l.point, c.count);
  // Under "#" alone a value below 1 shows its decimals only, and 0 nothing.
  writeInteger(c, 0, end, digits, c.grouping, out);
  if (l.point < c.count) writeDecimals(c, l.point + 1, c.count, x, x.point, l.decimals, out);
}

void writeScientific(const NumberCode& c, const Layout& l, Digits x, bool sign, ShownText& out) {
  const int integers = std::max(l.integers, 1);
  bool engineering = false;
  for (size_t k = 0; k < l.exponent; ++k) {
    if (c.items[k].piece == Piece::digit && c.items[k].ch == '#' && k < l.point) engineering = integers > 1;
  }
  // The exponent leaves `integers` digits before the point, or with "#"
  // in the mantissa a multiple of their count (##0.0E+0 is engineering).
  auto exponentOf = [&](int point) {
    if (!engineering) return point - integers;
    const int e = point - 1;
    return (e >= 0 ? e / integers : -((-e + integers - 1) / integers)) * integers;
  };
  int e = x.n == 0 ? 0 : exponentOf(x.point);
  if (x.n > 0) {
    x.roundTo(x.point - e + l.decimals);
    if (x.n > 0) e = exponentOf(x.point);
  }
  if (sign && x.negative && x.n > 0) out.put('-');
  Digits mantissa = x;
  mantissa.point = x.n == 0 ? 0 : x.point - e;
  char buffer[400];
  const bool wrote = writeInteger(c, 0, std::min(l.point, l.exponent), integerDigits(mantissa, buffer), false, out);
  if (l.point < l.exponent) {
    writeDecimals(c, l.point + 1, l.exponent, mantissa, mantissa.point, l.decimals, out);
  } else if (!wrote) {
    out.put('0');
  }
  out.put(c.items[l.exponent].text);
  if (e < 0) {
    out.put('-');
  } else if (c.items[l.exponent].ch == '+') {
    out.put('+');
  }
  int zeros = 0;
  for (size_t k = l.exponent + 1; k < c.count; ++k) {
    if (c.items[k].piece == Piece::digit && c.items[k].ch == '0') ++zeros;
  }
  out.number(static_cast<uint64_t>(e < 0 ? -e : e), std::min(std::max(zeros, 1), 30));
  for (size_t k = l.exponent + 1; k < c.count; ++k) {
    if (c.items[k].piece == Piece::literal) out.put(c.items[k].text);
  }
}

// The fraction nearest to v (>= 0) whose denominator is at most `most`,
// by the continued fraction of v and the best semiconvergent at the bound.
void nearestFraction(double v, uint64_t most, uint64_t& numerator, uint64_t& denominator) {
  uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  double x = v;
  for (int step = 0; step < 64; ++step) {
    const double whole = std::floor(x);
    if (whole > 1e15) break;
    const auto a = static_cast<uint64_t>(whole);
    const uint64_t q2 = a * q1 + q0;
    if (q2 > most) {
      const uint64_t k = q1 == 0 ? 0 : (most - q0) / q1;
      const uint64_t ps = p0 + k * p1, qs = q0 + k * q1;
      if (q1 == 0 || std::fabs(v - static_cast<double>(ps) / static_cast<double>(qs)) <
                         std::fabs(v - static_cast<double>(p1) / static_cast<double>(q1))) {
        p1 = ps, q1 = qs;
      }
      break;
    }
    const uint64_t p2 = a * p1 + p0;
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    if (x - whole < 1e-12) break;
    x = 1 / (x - whole);
  }
  numerator = p1;
  denominator = q1 == 0 ? 1 : q1;
}

// A number written right-aligned into the placeholders of [from, to): "0"
// pads with zeros, "?" with spaces; the first takes digits beyond them.
void writeCount(const NumberCode& c, size_t from, size_t to, uint64_t v, bool blankZero, ShownText& out) {
  char buffer[24];
  const std::to_chars_result done = std::to_chars(buffer, buffer + sizeof buffer, v);
  std::string_view digits(buffer, static_cast<size_t>(done.ptr - buffer));
  if (blankZero && v == 0) digits = {};
  writeInteger(c, from, to, digits, false, out);
}

// "# ?/?", "# ??/??", "?/8", "0 ?/100": a whole part when the code has
// integer placeholders before the numerator's, then the fraction; a
// denominator written as digits is fixed.
bool writeFraction(const NumberCode& c, const Layout& l, double v, bool sign, ShownText& out) {
  size_t numerator = l.slash;
  while (numerator > 0 && c.items[numerator - 1].piece == Piece::digit) --numerator;
  if (numerator == l.slash) return false;
  size_t integerEnd = numerator;
  while (integerEnd > 0 && c.items[integerEnd - 1].piece == Piece::literal) --integerEnd;
  bool hasWhole = false;
  for (size_t k = 0; k < integerEnd; ++k) hasWhole = hasWhole || c.items[k].piece == Piece::digit;
  if (!hasWhole) integerEnd = 0;
  // The denominator: placeholders, or digits that fix it.
  size_t denominatorEnd = l.slash + 1;
  uint64_t fixed = 0;
  int places = 0;
  bool fixedDigits = false;
  while (denominatorEnd < c.count) {
    const Item& item = c.items[denominatorEnd];
    const bool digitText = item.piece == Piece::literal && item.text.size() == 1 && item.text[0] >= '1' &&
                           item.text[0] <= '9';
    if (item.piece != Piece::digit && !digitText) break;
    const char d = item.piece == Piece::digit ? item.ch : item.text[0];
    fixedDigits = fixedDigits || digitText;
    if (fixed < 100000000) fixed = fixed * 10 + static_cast<uint64_t>(d >= '0' && d <= '9' ? d - '0' : 0);
    ++places;
    ++denominatorEnd;
  }
  if (places == 0) return false;
  const double magnitude = std::fabs(v);
  if (!(magnitude < 1e15)) return false;
  double whole = hasWhole ? std::floor(magnitude) : 0;
  const double part = magnitude - whole;
  uint64_t num = 0, den = 1;
  if (fixedDigits && fixed > 0) {
    den = fixed;
    num = static_cast<uint64_t>(std::llround(part * static_cast<double>(den)));
  } else {
    nearestFraction(part, places >= 7 ? 9999999 : static_cast<uint64_t>(std::pow(10, places)) - 1, num, den);
  }
  if (hasWhole && num == den) {
    whole += 1;
    num = 0;
  }
  if (sign && std::signbit(v) && (whole > 0 || num > 0)) out.put('-');
  if (hasWhole) {
    // A whole part of 0 is left out where a fraction follows.
    char buffer[24];
    const std::to_chars_result done = std::to_chars(buffer, buffer + sizeof buffer, static_cast<uint64_t>(whole));
    std::string_view digits(buffer, static_cast<size_t>(done.ptr - buffer));
    if (whole == 0 && num > 0) digits = {};
    const bool wrote = writeInteger(c, 0, integerEnd, digits, c.grouping, out);
    if (!wrote && num == 0) out.put('0');
    if (num == 0) {
      // No fraction to show: the rest of the code but the fraction's room.
      for (size_t k = denominatorEnd; k < c.count; ++k) {
        if (c.items[k].piece == Piece::literal) out.put(c.items[k].text);
      }
      return true;
    }
    for (size_t k = integerEnd; k < numerator; ++k) out.put(c.items[k].text);
  } else {
    for (size_t k = 0; k < numerator; ++k) {
      if (c.items[k].piece == Piece::literal) out.put(c.items[k].text);
    }
  }
  writeCount(c, numerator, l.slash, num, false, out);
  out.put('/');
  if (fixedDigits) {
    out.number(den, 0);
  } else {
    // The denominator stands left-aligned in its room.
    const size_t start = out.n;
    out.number(den, 0);
    out.repeat(' ', places - static_cast<int>(out.n - start));
  }
  for (size_t k = denominatorEnd; k < c.count; ++k) {
    if (c.items[k].piece == Piece::literal) out.put(c.items[k].text);
  }
  return true;
}

// A number in a section that is no date.
void writeNumber(std::string_view section, double value, bool sign, ShownText& out) {
  NumberCode c;
  readNumberCode(section, c);
  const Layout l = layoutOf(c);
  Digits x = digitsOf(value);
  if (x.n > 0) x.point += c.shift;
  if (l.general < c.count) {
    // "General" or "@" among literal text: the number in general form.
    if (!sign) x.negative = false;
    for (size_t k = 0; k < c.count; ++k) {
      if (c.items[k].piece == Piece::literal) out.put(c.items[k].text);
      if (k == l.general) writePositional(x, out);
    }
    return;
  }
  if (l.slash < c.count && l.exponent == c.count && writeFraction(c, l, value, sign, out)) return;
  if (l.integers + l.decimals == 0) {
    // Text alone: a negative number's sign stays before it.
    if (sign && x.negative && x.n > 0) out.put('-');
    for (size_t k = 0; k < c.count; ++k) {
      if (c.items[k].piece == Piece::literal) out.put(c.items[k].text);
      if (c.items[k].piece == Piece::slash) out.put('/');
      if (c.items[k].piece == Piece::point) out.put('.');
    }
    return;
  }
  if (l.exponent < c.count) return writeScientific(c, l, x, sign, out);
  writeFixed(c, l, x, sign, out);
}

// --- dates and times

enum class Part : uint8_t { literal, year, month, day, hour, minute, second, hours, minutes, seconds, fraction, ampm };

struct DateItem {
  Part part = Part::literal;
  uint8_t width = 0;      // letters written (digits of a fraction)
  std::string_view text;  // a literal's text, or "AM/PM" and "A/P" as written
};

constexpr std::string_view kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
constexpr std::string_view kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};

struct DateCode {
  DateItem items[kMostItems];
  size_t count = 0;
  void add(Part part, size_t width, std::string_view text = {}) {
    if (count < kMostItems) items[count++] = DateItem{part, static_cast<uint8_t>(std::min<size_t>(width, 255)), text};
  }
};

size_t runOf(std::string_view code, size_t i) {
  size_t end = i;
  while (end < code.size() && asciiLower(code[end]) == asciiLower(code[i])) ++end;
  return end - i;
}

void readDateCode(std::string_view code, DateCode& c) {
  size_t i = 0;
  while (i < code.size()) {
    const char ch = code[i];
    const char lower = asciiLower(ch);
    if (const Literal l = readLiteral(code, i); l.past != i) {
      if (isElapsedBracket(l.bracket)) {
        const char unit = asciiLower(l.bracket[0]);
        c.add(unit == 'h' ? Part::hours : unit == 'm' ? Part::minutes : Part::seconds, l.bracket.size());
      } else if (!l.text.empty()) {
        c.add(Part::literal, 0, l.text);
      }
      i = l.past;
      continue;
    }
    switch (lower) {
      case 'y':
      case 'e':  // the year of the era, which is the year here
      case 'm':
      case 'd':
      case 'h':
      case 's': {
        const size_t run = runOf(code, i);
        const Part part = lower == 'y' || lower == 'e' ? Part::year
                          : lower == 'm'              ? Part::month
                          : lower == 'd'              ? Part::day
                          : lower == 'h'              ? Part::hour
                                                      : Part::second;
        c.add(part, lower == 'e' ? 4 : run);
        i += run;
        continue;
      }
      case 'a':
        if (asciiStartsWithIgnoreCase(code.substr(i), "AM/PM")) {
          c.add(Part::ampm, 0, code.substr(i, 5));
          i += 5;
          continue;
        }
        if (asciiStartsWithIgnoreCase(code.substr(i), "A/P")) {
          c.add(Part::ampm, 0, code.substr(i, 3));
          i += 3;
          continue;
        }
        break;
      case '.':
        if (i + 1 < code.size() && code[i + 1] == '0') {
          size_t end = i + 1;
          while (end < code.size() && code[end] == '0') ++end;
          c.add(Part::fraction, end - i - 1);
          i = end;
          continue;
        }
        break;
      default:
        break;
    }
    const size_t length = std::min(utf8Length(ch), code.size() - i);
    c.add(Part::literal, 0, code.substr(i, length));
    i += length;
  }
  // "m" is a minute right after an hour or right before a second.
  Part previous = Part::literal;
  for (size_t k = 0; k < c.count; ++k) {
    DateItem& item = c.items[k];
    if (item.part == Part::literal || item.part == Part::ampm || item.part == Part::fraction) continue;
    if (item.part == Part::month) {
      bool beforeSecond = false;
      for (size_t n = k + 1; n < c.count; ++n) {
        const Part p = c.items[n].part;
        if (p == Part::literal || p == Part::ampm || p == Part::fraction) continue;
        beforeSecond = p == Part::second || p == Part::seconds;
        break;
      }
      if (previous == Part::hour || previous == Part::hours || beforeSecond) item.part = Part::minute;
    }
    previous = item.part;
  }
}

// A date or time section. OutOfRange where the value is no such time: below
// 0, or a date past 9999-12-31.
Result<std::string_view> writeDate(std::string_view section, double value, bool date1904, ShownText& out) {
  DateCode c;
  readDateCode(section, c);
  bool hasDate = false, hasAmPm = false, elapsed = false;
  int fraction = 0;
  for (size_t k = 0; k < c.count; ++k) {
    const Part p = c.items[k].part;
    hasDate = hasDate || p == Part::year || p == Part::month || p == Part::day;
    hasAmPm = hasAmPm || p == Part::ampm;
    elapsed = elapsed || p == Part::hours || p == Part::minutes || p == Part::seconds;
    if (p == Part::fraction) fraction = std::max(fraction, std::min<int>(c.items[k].width, 3));
  }
  // A duration does not move with the date system; a time of day moves by whole days.
  const double x = hasDate ? inDate1900(value, date1904) : value;
  if (!(x >= 0.0 && x < static_cast<double>(kMaxDateSerial + 1))) return Error::OutOfRange;
  uint64_t scale = 1;
  for (int k = 0; k < fraction; ++k) scale *= 10;
  // Times round to their last digit shown, but a time of day without a date
  // or fractions is cut to its second, so 23:59:59.9 stays in its day (to
  // the millisecond first, so that 13:45:30 stored as 13:45:29.99999999 is
  // still 13:45:30).
  // A date without a time is the day the value falls on.
  bool hasTime = false;
  for (size_t k = 0; k < c.count; ++k) {
    const Part p = c.items[k].part;
    hasTime = hasTime || (p != Part::literal && p != Part::year && p != Part::month && p != Part::day);
  }
  const double exact = hasTime ? x * static_cast<double>(kSecondsPerDay * scale)
                               : std::floor(x) * static_cast<double>(kSecondsPerDay * scale);
  const auto ticks = static_cast<uint64_t>(!hasDate && !elapsed && fraction == 0
                                               ? std::floor(std::round(exact * 1000) / 1000)
                                               : std::round(exact));
  const uint64_t seconds = ticks / scale;
  const uint64_t days = seconds / kSecondsPerDay;
  if (hasDate && days > static_cast<uint64_t>(kMaxDateSerial)) return Error::OutOfRange;
  const CivilDate date = civilDateFromSerial(static_cast<int64_t>(std::min<uint64_t>(days, kMaxDateSerial)));
  const uint64_t ofDay = seconds % kSecondsPerDay;
  const uint64_t hour = ofDay / 3600;
  bool elapsedHours = false, elapsedMinutes = false;
  for (size_t k = 0; k < c.count; ++k) {
    elapsedHours = elapsedHours || c.items[k].part == Part::hours;
    elapsedMinutes = elapsedMinutes || c.items[k].part == Part::minutes;
  }
  for (size_t k = 0; k < c.count; ++k) {
    const DateItem& item = c.items[k];
    const int two = item.width >= 2 ? 2 : 1;
    switch (item.part) {
      case Part::literal:
        out.put(item.text);
        break;
      case Part::year:
        if (item.width <= 2) {
          out.number(date.year % 100, 2);
        } else {
          out.number(date.year, 4);
        }
        break;
      case Part::month:
        if (item.width <= 2) {
          out.number(date.month, two);
        } else if (item.width == 3) {
          out.put(kMonths[date.month - 1].substr(0, 3));
        } else if (item.width == 5) {
          out.put(kMonths[date.month - 1].substr(0, 1));
        } else {
          out.put(kMonths[date.month - 1]);
        }
        break;
      case Part::day:
        if (item.width <= 2) {
          out.number(date.day, two);
        } else {
          const std::string_view name = kWeekdays[(days + 6) % 7];
          out.put(item.width == 3 ? name.substr(0, 3) : name);
        }
        break;
      case Part::hour:
        out.number(hasAmPm ? (hour % 12 == 0 ? 12 : hour % 12) : hour, two);
        break;
      case Part::minute:
        out.number(ofDay / 60 % 60, two);
        break;
      case Part::second:
        out.number(seconds % 60, two);
        break;
      case Part::hours:
        out.number(seconds / 3600, item.width);
        break;
      case Part::minutes:
        out.number(elapsedHours ? seconds / 60 % 60 : seconds / 60, item.width);
        break;
      case Part::seconds:
        out.number(elapsedHours || elapsedMinutes ? seconds % 60 : seconds, item.width);
        break;
      case Part::fraction: {
        out.put('.');
        uint64_t rest = ticks % scale;
        uint64_t unit = scale;
        for (int d = 0; d < item.width; ++d) {
          unit /= 10;
          out.put(d < fraction && unit > 0 ? static_cast<char>('0' + rest / unit % 10) : '0');
        }
        break;
      }
      case Part::ampm: {
        const bool pm = hour >= 12;
        const bool shortForm = item.text.size() == 3;
        // Written as the code writes its first letter: "am/pm" shows "pm".
        const bool lower = item.text[0] == 'a';
        out.put(shortForm ? (pm ? (lower ? "p" : "P") : (lower ? "a" : "A"))
                          : (pm ? (lower ? "pm" : "PM") : (lower ? "am" : "AM")));
        break;
      }
    }
  }
  return std::string_view();
}

}  // namespace

namespace {

struct BuiltinCode {
  uint32_t id;
  std::string_view code;
};

// The built-in formats as the en-US locale shows them.
constexpr BuiltinCode kBuiltinCodes[] = {
    {1, "0"},
    {2, "0.00"},
    {3, "#,##0"},
    {4, "#,##0.00"},
    {5, "\"$\"#,##0_);\\(\"$\"#,##0\\)"},
    {6, "\"$\"#,##0_);[Red]\\(\"$\"#,##0\\)"},
    {7, "\"$\"#,##0.00_);\\(\"$\"#,##0.00\\)"},
    {8, "\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)"},
    {9, "0%"},
    {10, "0.00%"},
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13, "# ?\?/??"},
    {14, "m/d/yyyy"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {22, "m/d/yyyy h:mm"},
    // The East Asian dates and times, which a spreadsheet in this locale shows as its own.
    {27, "m/d/yyyy"},
    {28, "m/d/yyyy"},
    {29, "m/d/yyyy"},
    {30, "m/d/yyyy"},
    {31, "m/d/yyyy"},
    {32, "h:mm"},
    {33, "h:mm:ss"},
    {34, "m/d/yyyy"},
    {35, "m/d/yyyy"},
    {36, "m/d/yyyy"},
    {37, "#,##0_);\\(#,##0\\)"},
    {38, "#,##0_);[Red]\\(#,##0\\)"},
    {39, "#,##0.00_);\\(#,##0.00\\)"},
    {40, "#,##0.00_);[Red]\\(#,##0.00\\)"},
    {41, "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)"},
    {42, "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)"},
    {43, "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)"},
    {44, "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)"},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mm:ss.0"},
    {48, "##0.0E+0"},
    {49, "@"},
    {50, "m/d/yyyy"},
    {51, "m/d/yyyy"},
    {52, "m/d/yyyy"},
    {53, "m/d/yyyy"},
    {54, "m/d/yyyy"},
    {55, "m/d/yyyy"},
    {56, "m/d/yyyy"},
    {57, "m/d/yyyy"},
    {58, "m/d/yyyy"},
};

}  // namespace

bool SheetNumberFormat::isGeneral() const {
  return kind == NumberFormatKind::general && (code.empty() || asciiEqualIgnoreCase(code, "General"));
}

SheetNumberFormat parseFormatCode(std::string_view code) {
  SheetNumberFormat format;
  format.kind = classifyFormatCode(code);
  format.code = code;
  return format;
}

SheetNumberFormat builtinFormat(uint32_t id) {
  for (const BuiltinCode& b : kBuiltinCodes) {
    if (b.id == id) return parseFormatCode(b.code);
  }
  return SheetNumberFormat{};
}

Result<std::string_view> formatShownNumber(Arena& arena, double value, const SheetNumberFormat& format,
                                           bool date1904) {
  if (!std::isfinite(value)) return formatGeneralNumber(arena, value);
  ShownText out;
  if (format.code.empty() && isDateKind(format.kind)) {
    // A kind without its code: the kind's own text.
    Result<std::string_view> date = formatSheetNumber(arena, value, format.kind, date1904);
    if (date.ok() || date.error() == Error::OutOfMemory) return date;
  } else if (!format.isGeneral()) {
    const Chosen section = chooseSection(format.code, value);
    if (section.found) {
      if (isDateKind(classifyFormatCode(section.text))) {
        if (writeDate(section.text, value, date1904, out).ok()) return copyText(arena, std::string_view(out.text, out.n));
        out.n = 0;
      } else {
        writeNumber(section.text, section.dropSign ? std::fabs(value) : value, !section.dropSign, out);
        return copyText(arena, std::string_view(out.text, out.n));
      }
    }
  }
  char shortText[kShortGeneralCapacity];
  const size_t length = writeShortDecimal(value, shortText);
  if (length != 0) return copyText(arena, std::string_view(shortText, length));
  writePositional(digitsOf(value), out);
  return copyText(arena, std::string_view(out.text, out.n));
}

size_t formatShortGeneral(double value, char (&out)[kShortGeneralCapacity]) {
  return writeShortDecimal(value, out);
}

Result<CivilDate> serialDayToDate(uint64_t day) {
  if (day < 1 || day > static_cast<uint64_t>(kMaxDateSerial)) return Error::OutOfRange;
  return civilDateFromSerial(static_cast<int64_t>(day));
}

Result<SerialTime> splitSerialDateTime(double x) {
  // Written so that a NaN fails the test.
  if (!(x >= 0.0 && x < static_cast<double>(kMaxDateSerial + 1))) return Error::OutOfRange;
  const auto seconds = static_cast<uint64_t>(std::round(x * static_cast<double>(kSecondsPerDay)));
  SerialTime split;
  split.days = seconds / kSecondsPerDay;
  const uint64_t ofDay = seconds % kSecondsPerDay;
  split.time.hours = static_cast<uint32_t>(ofDay / 3600);
  split.time.minutes = static_cast<uint32_t>(ofDay / 60 % 60);
  split.time.seconds = static_cast<uint32_t>(ofDay % 60);
  return split;
}

Result<std::string_view> formatSerialDate(Arena& arena, double x) {
  if (!(x >= 1.0 && x < static_cast<double>(kMaxDateSerial + 1))) return Error::OutOfRange;
  RV_TRY_ASSIGN(CivilDate date, serialDayToDate(static_cast<uint64_t>(x)));
  return formatIsoDate(arena, date);
}

Result<std::string_view> formatSerialDateTime(Arena& arena, double x) {
  RV_TRY_ASSIGN(SerialTime split, splitSerialDateTime(x));
  RV_TRY_ASSIGN(CivilDate date, serialDayToDate(split.days));
  RV_TRY_ASSIGN(std::string_view day, formatIsoDate(arena, date));
  RV_TRY_ASSIGN(std::string_view time, formatTimeOfDay(arena, split.time));
  // Both pieces are small blocks of the same arena; one copy joins them.
  char text[64];
  if (day.size() + 1 + time.size() > sizeof text) return Error::OutOfRange;
  std::memcpy(text, day.data(), day.size());
  text[day.size()] = ' ';
  std::memcpy(text + day.size() + 1, time.data(), time.size());
  return copyText(arena, std::string_view(text, day.size() + 1 + time.size()));
}

Result<std::string_view> formatSerialTime(Arena& arena, double x) {
  RV_TRY_ASSIGN(SerialTime split, splitSerialDateTime(x));
  return formatTimeOfDay(arena, split.time);
}

Result<std::string_view> formatElapsedTime(Arena& arena, double x) {
  if (!(x >= 0.0 && x < static_cast<double>(kMaxDateSerial + 1))) return Error::OutOfRange;
  const auto seconds = static_cast<uint64_t>(std::round(x * static_cast<double>(kSecondsPerDay)));
  TimeOfDay duration;
  // Below 2958466 days the hours fit 32 bits (about 7.1e7).
  duration.hours = static_cast<uint32_t>(seconds / 3600);
  duration.minutes = static_cast<uint32_t>(seconds / 60 % 60);
  duration.seconds = static_cast<uint32_t>(seconds % 60);
  return formatTimeOfDay(arena, duration);
}

Result<std::string_view> formatSheetNumber(Arena& arena, double value, NumberFormatKind kind, bool date1904) {
  switch (kind) {
    case NumberFormatKind::general:
      return formatGeneralNumber(arena, value);
    case NumberFormatKind::percent:
      return formatCellNumber(arena, value, CellNumberClass::percent);
    case NumberFormatKind::date:
      return formatSerialDate(arena, inDate1900(value, date1904));
    case NumberFormatKind::date_time:
      return formatSerialDateTime(arena, inDate1900(value, date1904));
    case NumberFormatKind::time:
      return formatSerialTime(arena, inDate1900(value, date1904));
    case NumberFormatKind::elapsed_time:
      return formatElapsedTime(arena, value);
  }
  RV_UNREACHABLE();
}

Result<std::string_view> showSheetNumber(Arena& arena, double value, NumberFormatKind kind, bool date1904) {
  Result<std::string_view> shown = formatSheetNumber(arena, value, kind, date1904);
  if (shown.ok() || shown.error() == Error::OutOfMemory) return shown;
  return formatGeneralNumber(arena, value);
}

}  // namespace ravlin

/*
 * Classifies spreadsheet number-format codes as general, percent, date, time, date-time or elapsed
 * time, reads the first section of non-date codes into a NumberLayout, and renders a double
 * through that format. formatShownNumber sends date kinds to formatSheetNumber and, for every
 * other kind or when the date path fails other than for memory, turns the value into at most 15
 * significant digits (digitsOf). It then moves their decimal point by the layout's shift and
 * writes them positionally, fixed or scientific into a stack buffer that is copied into the arena.
 * The serial helpers split a day count into a civil date and a time of day, after moving
 * 1904-based serials into the 1900 count. showSheetNumber falls back to general formatting when
 * the chosen kind cannot show the value.
 */
#include "readers/ooxml/sheet_numbers.h"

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
  // Callers test the result against i: returning i means code[i] is an ordinary character.
  // Requires i < code.size().
  switch (code[i]) {
    case '"': {
      const size_t close = code.find('"', i + 1);
      return close == std::string_view::npos ? code.size() : close + 1;
    }
    case '\\':
    case '_':
    case '*':
      // An escape with no character after it, or only one, ends the scan at the end of the code
      // instead of reading past it.
      return i + 2 < code.size() ? i + 2 : code.size();
    case '[': {
      const size_t close = code.find(']', i + 1);
      // An unclosed "[" advances by one, so the characters after it are still classified.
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

// Literals are skipped first so that letters inside quotes, escapes or brackets do not count.
// Sections after ';' are scanned too. Examples: "mm:ss" sets minute and time and gives time; "mmm
// yy" gives date; "[h]:mm" gives elapsed_time; "d/m/yy h:mm" gives date_time; "0.00" gives
// general.
XlsxFormatKind classifyFormatCode(std::string_view code) {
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
      // The first '%' outside a literal decides at once, whatever letters follow.
      case '%':
        return XlsxFormatKind::percent;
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
  // An elapsed bracket wins over plain time letters unless a date letter is also present, in which
  // case date_time is returned. A lone 'm' with no time letter counts as a month.
  if (time || elapsed) {
    if (date && time) return XlsxFormatKind::date_time;
    if (elapsed) return XlsxFormatKind::elapsed_time;
    return XlsxFormatKind::time;
  }
  if (date || monthOrMinute) return XlsxFormatKind::date;
  return XlsxFormatKind::general;
}

XlsxFormatKind builtinFormatKind(uint32_t id) {
  if (id == 9 || id == 10) return XlsxFormatKind::percent;
  if (id >= 14 && id <= 17) return XlsxFormatKind::date;
  if ((id >= 18 && id <= 21) || id == 45 || id == 47) return XlsxFormatKind::time;
  if (id == 22) return XlsxFormatKind::date_time;
  if (id == 46) return XlsxFormatKind::elapsed_time;
  return XlsxFormatKind::general;
}

namespace {

bool isPlaceholder(char c) { return c == '0' || c == '#' || c == '?'; }

constexpr uint8_t kMostDecimals = 30;

// Reads only up to the first ';'. Before the point, a '0' adds to minInteger. After it, every
// placeholder adds to maxDecimals, and a non-'#' one raises minDecimals to match. After an
// exponent, placeholders count exponent digits. Every count is capped at 30. Example: "#,##0.0#"
// gives grouping, minInteger 1, maxDecimals 2, minDecimals 1.
NumberLayout parseLayout(std::string_view code) {
  NumberLayout l;
  bool point = false, exponent = false;
  bool afterDigits = false;  // just past a placeholder, or commas right after one
  int shift = 0;
  size_t i = 0;
  while (i < code.size()) {
    const char c = code[i];
    if (c == ';') break;
    if (isPlaceholder(c)) {
      l.fixed = true;
      if (exponent) {
        if (l.exponentDigits < kMostDecimals) ++l.exponentDigits;
      } else if (point) {
        if (l.maxDecimals < kMostDecimals) ++l.maxDecimals;
        if (c != '#') l.minDecimals = l.maxDecimals;
      } else if (c == '0' && l.minInteger < kMostDecimals) {
        ++l.minInteger;
      }
      afterDigits = true;
      ++i;
      continue;
    }
    const bool wasAfterDigits = afterDigits;
    afterDigits = false;
    std::string_view bracket;
    // A literal ends the run of digits, so a comma after it neither groups nor scales.
    if (const size_t past = skipLiteral(code, i, &bracket); past != i) {
      i = past;
      continue;
    }
    switch (c) {
      case '.':
        if (!exponent) point = true;
        break;
      case ',':
        // A comma between placeholders before the point turns on grouping. Trailing commas scale
        // instead: "0,," gives shift -6, because each comma keeps afterDigits set for the next
        // one.
        if (wasAfterDigits && !point && !exponent && i + 1 < code.size() && isPlaceholder(code[i + 1])) {
          l.grouping = true;
        } else if (wasAfterDigits) {
          // Commas after the digits count thousands: each divides by 1000.
          shift -= 3;
          afterDigits = true;
        }
        break;
      case 'E':
      case 'e':
        // 'E' opens an exponent only after some placeholder and when a sign follows. "E+" always
        // shows the exponent's sign, while "E-" shows it only for negative exponents.
        if (l.fixed && !exponent && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
          l.scientific = true;
          l.exponentSign = code[i + 1] == '+';
          exponent = true;
          i += 2;
          continue;
        }
        break;
      case '%':
        shift += 2;
        break;
      case '/':  // a fraction, which is not modelled
      case '@':  // text
        // The layout keeps only the shift gathered so far; with fixed false, the value is written
        // positionally.
        return NumberLayout{.shift = static_cast<int8_t>(std::clamp(shift, -60, 60))};
      default:
        break;
    }
    ++i;
  }
  // The clamp keeps the shift inside int8_t and keeps the longest rendering within kShownCapacity.
  l.shift = static_cast<int8_t>(std::clamp(shift, -60, 60));
  return l;
}

// A finite number's decimal digits, value = 0.d1...dn x 10^point, at most
// 15 of them and no trailing zero; none for zero.
struct Digits {
  // d has one spare byte beyond the 15 digits that digitsOf writes.
  char d[16] = {};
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
  // Positions outside the kept digits read as '0', so the writers pad without bounds checks.
  char at(int i) const { return i >= 0 && i < n ? d[i] : '0'; }
};

// The sign is kept even for -0, but zero has no digits. Precision 14 in scientific form gives one
// digit, a point and 14 more, so 1234.5 becomes "1.23450000000000e+03", which is trimmed to
// "12345" with point 4.
Digits digitsOf(double value) {
  Digits x;
  x.negative = std::signbit(value);
  if (value == 0) return x;
  // Fifteen significant digits, correctly rounded: "d.dddddddddddddde+XX".
  char text[40];
  const std::to_chars_result done =
      std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific, 14);
  const char* e = std::find(text, done.ptr, 'e');
  int exp10 = 0;
  // The '+' is stepped over because from_chars does not accept a leading plus sign.
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), done.ptr, exp10);
  x.d[x.n++] = text[0];
  for (const char* p = text + 2; p < e; ++p) x.d[x.n++] = *p;
  x.point = exp10 + 1;
  x.trim();
  return x;
}

// Room for the longest text: the largest double shifted by 60 places has 369
// integer digits, 122 commas, a sign, a point, 30 decimals and a "%"; the
// smallest, positional, "0." and 323 zeros before its 15 digits.
constexpr size_t kShownCapacity = 640;

struct ShownText {
  char text[kShownCapacity];
  size_t n = 0;
  void put(char c) { text[n++] = c; }
  void repeat(char c, int count) {
    for (int i = 0; i < count; ++i) put(c);
  }
};

// Zero writes "0" with no sign. "12345" writes "12.345" at point 2, "0.0012345" at point -2 and
// "1234500" at point 7.
void writePositional(const Digits& x, ShownText& out) {
  if (x.n == 0) return out.put('0');
  if (x.negative) out.put('-');
  if (x.point <= 0) {
    out.put('0');
    out.put('.');
    out.repeat('0', -x.point);
    for (int i = 0; i < x.n; ++i) out.put(x.d[i]);
  } else {
    for (int i = 0; i < std::max(x.n, x.point); ++i) {
      if (i == x.point) out.put('.');
      out.put(x.at(i));
    }
  }
}

// Trailing zeros are dropped down to minDecimals. For 1.5 with "0.0#", from is 1 and count falls
// from 2 to 1, giving ".5".
void writeDecimals(const Digits& x, int from, const NumberLayout& l, ShownText& out) {
  int count = l.maxDecimals;
  while (count > l.minDecimals && x.at(from + count - 1) == '0') --count;
  if (count == 0) return;
  out.put('.');
  for (int i = 0; i < count; ++i) out.put(x.at(from + i));
}

// Rounding keeps point + maxDecimals digits, so maxDecimals places. The sign shows only if a digit
// survives: -0.001 with "0" prints "0". For 1234.5 with "#,##0.00", integers is 4 and the comma
// goes before the last three, giving "1,234.50".
void writeFixed(Digits x, const NumberLayout& l, ShownText& out) {
  x.roundTo(x.point + l.maxDecimals);
  if (x.negative && x.n > 0) out.put('-');
  const int integers = std::max(x.point, static_cast<int>(l.minInteger));
  const int lead = integers - std::max(x.point, 0);
  for (int i = 0; i < integers; ++i) {
    if (l.grouping && i > 0 && (integers - i) % 3 == 0) out.put(',');
    out.put(i < lead ? '0' : x.at(i - lead));
  }
  const size_t before = out.n;
  writeDecimals(x, x.point, l, out);
  // For "#" with 0.3, rounding leaves nothing and no integer digits are wanted, so a lone "0" is
  // written rather than empty text.
  if (integers == 0 && out.n == before) out.put('0');
}

// The exponent is taken after rounding, so 9.999 with "0.00E+00" becomes "1.00E+01". 12345 gives
// "1.23E+04", with the exponent padded to two digits.
void writeScientific(Digits x, const NumberLayout& l, ShownText& out) {
  x.roundTo(1 + l.maxDecimals);
  if (x.negative && x.n > 0) out.put('-');
  out.put(x.at(0));
  writeDecimals(x, 1, l, out);
  int exponent = x.n == 0 ? 0 : x.point - 1;
  out.put('E');
  if (exponent < 0) {
    out.put('-');
    exponent = -exponent;
  } else if (l.exponentSign) {
    out.put('+');
  }
  char digits[8];
  const std::to_chars_result done = std::to_chars(digits, digits + sizeof digits, exponent);
  const int written = static_cast<int>(done.ptr - digits);
  out.repeat('0', std::max(static_cast<int>(l.exponentDigits), 1) - written);
  for (const char* p = digits; p < done.ptr; ++p) out.put(*p);
}

struct BuiltinCode {
  uint32_t id;
  std::string_view code;
};

constexpr BuiltinCode kBuiltinCodes[] = {
    {1, "0"},        {2, "0.00"},     {3, "#,##0"},    {4, "#,##0.00"},      {9, "0%"},
    {10, "0.00%"},   {11, "0.00E+00"}, {37, "#,##0"},   {38, "#,##0"},        {39, "#,##0.00"},
    {40, "#,##0.00"},
};

}  // namespace

SheetNumberFormat parseFormatCode(std::string_view code) {
  SheetNumberFormat format;
  format.kind = classifyFormatCode(code);
  if (!isDateKind(format.kind)) format.layout = parseLayout(code);
  return format;
}

// Ids with a listed code are parsed like custom codes; all others get only a kind and the default
// layout, which is written positionally.
SheetNumberFormat builtinFormat(uint32_t id) {
  for (const BuiltinCode& b : kBuiltinCodes) {
    if (b.id == id) return parseFormatCode(b.code);
  }
  SheetNumberFormat format;
  format.kind = builtinFormatKind(id);
  return format;
}

// Date kinds first try their date rendering. An out-of-range serial, for example, falls through to
// plain digits with no shift. Non-finite values go to general formatting.
Result<std::string_view> formatShownNumber(Arena& arena, double value, const SheetNumberFormat& format,
                                           bool date1904) {
  if (isDateKind(format.kind)) {
    Result<std::string_view> date = formatSheetNumber(arena, value, format.kind, date1904);
    if (date.ok() || date.error() == Error::OutOfMemory) return date;
  }
  if (!std::isfinite(value)) return formatGeneralNumber(arena, value);
  Digits x = digitsOf(value);
  // Example: "0%" has shift 2, so 0.256 moves from point 0 to point 2, rounds to "26", and the
  // percent kind appends '%', giving "26%".
  if (x.n > 0 && !isDateKind(format.kind)) x.point += format.layout.shift;
  ShownText out;
  const NumberLayout& l = format.layout;
  if (isDateKind(format.kind) || !l.fixed) {
    writePositional(x, out);
  } else if (l.scientific) {
    writeScientific(x, l, out);
  } else {
    writeFixed(x, l, out);
  }
  if (format.kind == XlsxFormatKind::percent) out.put('%');
  return copyText(arena, std::string_view(out.text, out.n));
}

Result<CivilDate> serialDayToDate(uint64_t day) {
  // Day 0 and days past kMaxDateSerial are OutOfRange.
  if (day < 1 || day > static_cast<uint64_t>(kMaxDateSerial)) return Error::OutOfRange;
  return civilDateFromSerial(static_cast<int64_t>(day));
}

Result<SerialTime> splitSerialDateTime(double x) {
  // Written so that a NaN fails the test.
  if (!(x >= 0.0 && x < static_cast<double>(kMaxDateSerial + 1))) return Error::OutOfRange;
  // Rounding to the nearest second can carry into the next day: 1.999999 becomes 172800 seconds,
  // so day 2 at 00:00:00. 1.5 becomes day 1 at 12:00:00.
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
  // The fraction is truncated and the time dropped. Serials below 1 are refused before the cast.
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
  // Keeps the joined text within the stack buffer.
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

// Hours do not wrap at 24: 1.5 shows as 36:00:00.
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

// The date, date_time and time kinds move 1904-based serials into the 1900 count first. Elapsed
// time uses the value as it is, since a duration does not depend on the epoch.
Result<std::string_view> formatSheetNumber(Arena& arena, double value, XlsxFormatKind kind, bool date1904) {
  switch (kind) {
    case XlsxFormatKind::general:
      return formatGeneralNumber(arena, value);
    case XlsxFormatKind::percent:
      return formatCellNumber(arena, value, CellNumberClass::percent);
    case XlsxFormatKind::date:
      return formatSerialDate(arena, inDate1900(value, date1904));
    case XlsxFormatKind::date_time:
      return formatSerialDateTime(arena, inDate1900(value, date1904));
    case XlsxFormatKind::time:
      return formatSerialTime(arena, inDate1900(value, date1904));
    case XlsxFormatKind::elapsed_time:
      return formatElapsedTime(arena, value);
  }
  RV_UNREACHABLE();
}

Result<std::string_view> showSheetNumber(Arena& arena, double value, XlsxFormatKind kind, bool date1904) {
  Result<std::string_view> shown = formatSheetNumber(arena, value, kind, date1904);
  // Any failure other than OutOfMemory falls back to general formatting.
  if (shown.ok() || shown.error() == Error::OutOfMemory) return shown;
  return formatGeneralNumber(arena, value);
}

// Codes that are not listed show as "#ERR".
std::string_view sheetErrorText(uint8_t code) {
  switch (code) {
    case 0x00:
      return "#NULL!";
    case 0x07:
      return "#DIV/0!";
    case 0x0F:
      return "#VALUE!";
    case 0x17:
      return "#REF!";
    case 0x1D:
      return "#NAME?";
    case 0x24:
      return "#NUM!";
    case 0x2A:
      return "#N/A";
    default:
      return "#ERR";
  }
}

}  // namespace ravlin

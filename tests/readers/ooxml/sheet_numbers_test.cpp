/*
 * Checks the spreadsheet number helpers. classifyFormatCode and builtinFormatKind pick an
 * XlsxFormatKind for a custom format code or a built-in id. formatSheetNumber then turns a serial
 * value of that kind into arena text, using serialDayToDate and splitSerialDateTime beneath it.
 * Each test is a table run in one loop that prints the failing input.
 */
#include "readers/ooxml/sheet_numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace ravlin {
namespace {

// Bracketed colours, conditions and locales, quoted runs, escapes and the character after _ or *
// are skipped, so their letters never count. y, m and d mark a date and h, m and s a time; m is a
// month in mmm but minutes in mm:ss. A bracket of one repeated letter h, m or s marks elapsed
// time, which becomes date_time only with h or s outside the brackets as well.
TEST(SheetNumbers, FormatCodesClassify) {
  const struct {
    const char* code;
    XlsxFormatKind kind;
  } cases[] = {
      {"", XlsxFormatKind::general},
      {"General", XlsxFormatKind::general},
      {"0.00", XlsxFormatKind::general},
      {"0.00E+00", XlsxFormatKind::general},
      // Colours, conditions and quoted or escaped text say nothing.
      {"[Red]0", XlsxFormatKind::general},
      {"[Red]0.00", XlsxFormatKind::general},
      {"[Magenta]", XlsxFormatKind::general},
      {"0 \"units\"", XlsxFormatKind::general},
      {"#,##0.00;[RED]-#,##0.00", XlsxFormatKind::general},
      {"\\d", XlsxFormatKind::general},
      {"\"day\"", XlsxFormatKind::general},
      {"_d0", XlsxFormatKind::general},
      {"*d0", XlsxFormatKind::general},
      {"[$-409]0", XlsxFormatKind::general},
      {"\"open", XlsxFormatKind::general},  // an unclosed quote ends the scan
      {"0%", XlsxFormatKind::percent},
      {"0.0%", XlsxFormatKind::percent},
      {"d%", XlsxFormatKind::percent},  // a percent sign decides at once
      {"yyyy-mm-dd", XlsxFormatKind::date},
      {"YYYY\\-MM\\-DD", XlsxFormatKind::date},
      {"mmm", XlsxFormatKind::date},
      {"[$-409]mmmm d, yyyy", XlsxFormatKind::date},
      {"[d", XlsxFormatKind::date},  // an unclosed bracket is skipped alone
      {"mm:ss", XlsxFormatKind::time},
      {"HH:MM:SS", XlsxFormatKind::time},
      {"h", XlsxFormatKind::time},
      {"[h]:mm", XlsxFormatKind::elapsed_time},
      {"[mm]:ss", XlsxFormatKind::elapsed_time},
      {"[SS]", XlsxFormatKind::elapsed_time},
      {"[hm]", XlsxFormatKind::general},  // two letters: not an elapsed bracket
      {"yyyy-mm-dd hh:mm", XlsxFormatKind::date_time},
      {"[h]:mm d", XlsxFormatKind::elapsed_time},  // elapsed without h or s outside the brackets
      {"d [h]:mm:ss", XlsxFormatKind::date_time},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyFormatCode(c.code), c.kind) << c.code;
}

// Neighbouring ids are checked where the kind changes: 8 against 9, 13 against 14, 21 against 22,
// and 45 to 48.
TEST(SheetNumbers, BuiltinIds) {
  const struct {
    uint32_t id;
    XlsxFormatKind kind;
  } cases[] = {
      {0, XlsxFormatKind::general},       {8, XlsxFormatKind::general},  {9, XlsxFormatKind::percent},
      {10, XlsxFormatKind::percent},      {13, XlsxFormatKind::general}, {14, XlsxFormatKind::date},
      {17, XlsxFormatKind::date},         {18, XlsxFormatKind::time},    {21, XlsxFormatKind::time},
      {22, XlsxFormatKind::date_time},    {23, XlsxFormatKind::general}, {45, XlsxFormatKind::time},
      {46, XlsxFormatKind::elapsed_time}, {47, XlsxFormatKind::time},    {48, XlsxFormatKind::general},
  };
  for (const auto& c : cases) EXPECT_EQ(builtinFormatKind(c.id), c.kind) << c.id;
}

// Errors come back as their name in angle brackets, so success and failure compare as one string;
// the text is copied out before the arena ends.
std::string shown(double value, XlsxFormatKind kind, bool date1904 = false) {
  Arena arena;
  Result<std::string_view> text = formatSheetNumber(arena, value, kind, date1904);
  return text.ok() ? std::string(*text) : "<" + std::string(errorName(text.error())) + ">";
}

// Serial 1 is 1899-12-31, and day 0, negatives, NaN, infinity and 2958466 or more fail in the 1900
// system. A date drops the fraction, so 45366.9 is 2024-03-15, while a time keeps only the
// fraction: 0.75 of 86400 seconds is 64800, which is 18:00:00. Elapsed time counts hours past 24,
// and the 1904 flag moves dates only.
TEST(SheetNumbers, SerialTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    XlsxFormatKind kind;
    bool date1904;
    const char* text;
  } cases[] = {
      {1, XlsxFormatKind::date, false, "1899-12-31"},
      {2, XlsxFormatKind::date, false, "1900-01-01"},
      {61, XlsxFormatKind::date, false, "1900-03-01"},  // there is no 1900-02-29
      {45366.9, XlsxFormatKind::date, false, "2024-03-15"},
      {2958465.99, XlsxFormatKind::date, false, "9999-12-31"},
      {2958466, XlsxFormatKind::date, false, "<OutOfRange>"},
      {0.5, XlsxFormatKind::date, false, "<OutOfRange>"},
      {-1, XlsxFormatKind::date, false, "<OutOfRange>"},
      {nan, XlsxFormatKind::date, false, "<OutOfRange>"},
      {inf, XlsxFormatKind::date, false, "<OutOfRange>"},
      {2.75, XlsxFormatKind::date_time, false, "1900-01-01 18:00:00"},
      {0.5, XlsxFormatKind::date_time, false, "<OutOfRange>"},  // day 0
      {2958465.999999999, XlsxFormatKind::date_time, false, "<OutOfRange>"},  // rounds into day 2958466
      {0.573263888888889, XlsxFormatKind::time, false, "13:45:30"},
      {45366.25, XlsxFormatKind::time, false, "06:00:00"},
      {0.99999999, XlsxFormatKind::time, false, "00:00:00"},  // rounds to the next day's midnight
      {1.5, XlsxFormatKind::elapsed_time, false, "36:00:00"},
      {0.25, XlsxFormatKind::elapsed_time, false, "06:00:00"},
      {-0.25, XlsxFormatKind::elapsed_time, false, "<OutOfRange>"},
      {0.25, XlsxFormatKind::percent, false, "25%"},
      {3.5, XlsxFormatKind::general, false, "3.5"},
      // The 1904 system: serial 0 is 1904-01-01; durations do not move.
      {0, XlsxFormatKind::date, true, "1904-01-01"},
      {43904, XlsxFormatKind::date, true, "2024-03-15"},
      {43904.5, XlsxFormatKind::date_time, true, "2024-03-15 12:00:00"},
      {-1462, XlsxFormatKind::date, true, "<OutOfRange>"},
      {1.5, XlsxFormatKind::elapsed_time, true, "36:00:00"},
      {0.5, XlsxFormatKind::time, true, "12:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(c.value, c.kind, c.date1904), c.text) << c.value << " kind " << static_cast<int>(c.kind);
  }
}

// The last valid day's parts are packed as yyyymmdd so one comparison checks all three.
TEST(SheetNumbers, SerialDayRange) {
  EXPECT_EQ(serialDayToDate(0).error(), Error::OutOfRange);
  EXPECT_EQ(serialDayToDate(2958466).error(), Error::OutOfRange);
  const CivilDate last = *serialDayToDate(2958465);
  EXPECT_EQ(last.year * 10000 + last.month * 100 + last.day, 99991231u);
  // Half a second is 1/172800 of a day and rounds up to one second; days * 100000 + seconds equals
  // 1 only for days 0 and seconds 1.
  const SerialTime split = *splitSerialDateTime(1.0 / 86400 / 2);  // half a second rounds up
  EXPECT_EQ(split.days * 100000 + split.time.seconds, 1u);
}

}  // namespace
}  // namespace ravlin

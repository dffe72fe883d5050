#include "readers/sheets/number_format.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace ravlin {
namespace {

TEST(NumberFormat, FormatCodesClassify) {
  const struct {
    const char* code;
    NumberFormatKind kind;
  } cases[] = {
      {"", NumberFormatKind::general},
      {"General", NumberFormatKind::general},
      {"0.00", NumberFormatKind::general},
      {"0.00E+00", NumberFormatKind::general},
      // Colours, conditions and quoted or escaped text say nothing.
      {"[Red]0", NumberFormatKind::general},
      {"[Red]0.00", NumberFormatKind::general},
      {"[Magenta]", NumberFormatKind::general},
      {"0 \"units\"", NumberFormatKind::general},
      {"#,##0.00;[RED]-#,##0.00", NumberFormatKind::general},
      {"\\d", NumberFormatKind::general},
      {"\"day\"", NumberFormatKind::general},
      {"_d0", NumberFormatKind::general},
      {"*d0", NumberFormatKind::general},
      {"[$-409]0", NumberFormatKind::general},
      {"\"open", NumberFormatKind::general},  // an unclosed quote ends the scan
      {"0%", NumberFormatKind::percent},
      {"0.0%", NumberFormatKind::percent},
      {"d%", NumberFormatKind::percent},  // a percent sign decides at once
      {"yyyy-mm-dd", NumberFormatKind::date},
      {"YYYY\\-MM\\-DD", NumberFormatKind::date},
      {"mmm", NumberFormatKind::date},
      {"[$-409]mmmm d, yyyy", NumberFormatKind::date},
      {"[d", NumberFormatKind::date},  // an unclosed bracket is skipped alone
      {"mm:ss", NumberFormatKind::time},
      {"HH:MM:SS", NumberFormatKind::time},
      {"h", NumberFormatKind::time},
      {"[h]:mm", NumberFormatKind::elapsed_time},
      {"[mm]:ss", NumberFormatKind::elapsed_time},
      {"[SS]", NumberFormatKind::elapsed_time},
      {"[hm]", NumberFormatKind::general},  // two letters: not an elapsed bracket
      {"yyyy-mm-dd hh:mm", NumberFormatKind::date_time},
      {"[h]:mm d", NumberFormatKind::elapsed_time},  // elapsed without h or s outside the brackets
      {"d [h]:mm:ss", NumberFormatKind::date_time},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyFormatCode(c.code), c.kind) << c.code;
}

TEST(NumberFormat, BuiltinIds) {
  const struct {
    uint32_t id;
    NumberFormatKind kind;
  } cases[] = {
      {0, NumberFormatKind::general},       {8, NumberFormatKind::general},  {9, NumberFormatKind::percent},
      {10, NumberFormatKind::percent},      {13, NumberFormatKind::general}, {14, NumberFormatKind::date},
      {17, NumberFormatKind::date},         {18, NumberFormatKind::time},    {21, NumberFormatKind::time},
      {22, NumberFormatKind::date_time},    {23, NumberFormatKind::general}, {45, NumberFormatKind::time},
      {46, NumberFormatKind::elapsed_time}, {47, NumberFormatKind::time},    {48, NumberFormatKind::general},
  };
  for (const auto& c : cases) EXPECT_EQ(builtinFormatKind(c.id), c.kind) << c.id;
}

std::string shown(double value, NumberFormatKind kind, bool date1904 = false) {
  Arena arena;
  Result<std::string_view> text = formatSheetNumber(arena, value, kind, date1904);
  return text.ok() ? std::string(*text) : "<" + std::string(errorName(text.error())) + ">";
}

TEST(NumberFormat, SerialTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    NumberFormatKind kind;
    bool date1904;
    const char* text;
  } cases[] = {
      {1, NumberFormatKind::date, false, "1899-12-31"},
      {2, NumberFormatKind::date, false, "1900-01-01"},
      {61, NumberFormatKind::date, false, "1900-03-01"},  // there is no 1900-02-29
      {45366.9, NumberFormatKind::date, false, "2024-03-15"},
      {2958465.99, NumberFormatKind::date, false, "9999-12-31"},
      {2958466, NumberFormatKind::date, false, "<OutOfRange>"},
      {0.5, NumberFormatKind::date, false, "<OutOfRange>"},
      {-1, NumberFormatKind::date, false, "<OutOfRange>"},
      {nan, NumberFormatKind::date, false, "<OutOfRange>"},
      {inf, NumberFormatKind::date, false, "<OutOfRange>"},
      {2.75, NumberFormatKind::date_time, false, "1900-01-01 18:00:00"},
      {0.5, NumberFormatKind::date_time, false, "<OutOfRange>"},  // day 0
      {2958465.999999999, NumberFormatKind::date_time, false, "<OutOfRange>"},  // rounds into day 2958466
      {0.573263888888889, NumberFormatKind::time, false, "13:45:30"},
      {45366.25, NumberFormatKind::time, false, "06:00:00"},
      {0.99999999, NumberFormatKind::time, false, "00:00:00"},  // rounds to the next day's midnight
      {1.5, NumberFormatKind::elapsed_time, false, "36:00:00"},
      {0.25, NumberFormatKind::elapsed_time, false, "06:00:00"},
      {-0.25, NumberFormatKind::elapsed_time, false, "<OutOfRange>"},
      {0.25, NumberFormatKind::percent, false, "25%"},
      {3.5, NumberFormatKind::general, false, "3.5"},
      // The 1904 system: serial 0 is 1904-01-01; durations do not move.
      {0, NumberFormatKind::date, true, "1904-01-01"},
      {43904, NumberFormatKind::date, true, "2024-03-15"},
      {43904.5, NumberFormatKind::date_time, true, "2024-03-15 12:00:00"},
      {-1462, NumberFormatKind::date, true, "<OutOfRange>"},
      {1.5, NumberFormatKind::elapsed_time, true, "36:00:00"},
      {0.5, NumberFormatKind::time, true, "12:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(c.value, c.kind, c.date1904), c.text) << c.value << " kind " << static_cast<int>(c.kind);
  }
}

std::string shownIn(double value, const SheetNumberFormat& format) {
  Arena arena;
  return std::string(*formatShownNumber(arena, value, format, false));
}

// Numbers as a spreadsheet shows them; each text checked against the cells
// LibreOffice shows for the same value and code.
TEST(NumberFormat, ShownAsTheSpreadsheetShowsThem) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* code;
    const char* text;
  } cases[] = {
      // General: at most 15 significant digits, positional.
      {0.1 + 0.2, "General", "0.3"},
      {0.10299999999999999, "", "0.103"},
      {123456789012345678.0, "General", "123456789012346000"},
      {1.0 / 3, "General", "0.333333333333333"},
      {2.0 / 3, "General", "0.666666666666667"},
      {0.1395431146442365, "General", "0.139543114644237"},  // rounded from the digits that read back
      {1e-7, "General", "0.0000001"},
      {-0.0, "General", "0"},
      {-2.5, "General", "-2.5"},
      // Whole numbers: all their digits up to fifteen, rounded past them.
      {42, "General", "42"},
      {-7, "", "-7"},
      {999999999999999.0, "General", "999999999999999"},
      {-999999999999999.0, "General", "-999999999999999"},
      {1e15, "General", "1000000000000000"},
      {4503599627370497.0, "General", "4503599627370500"},
      // Few decimals: the shortest digits that read back.
      {12.34, "General", "12.34"},
      {-0.001, "General", "-0.001"},
      {0.0625, "General", "0.0625"},
      {1234.5678, "General", "1234.5678"},
      {99999999999999.9, "General", "99999999999999.9"},
      {0.3, "General", "0.3"},
      {12.345678, "General", "12.345678"},
      {0.00001, "General", "0.00001"},
      {1.0000000000000002, "General", "1"},
      {2.675, "General", "2.675"},
      {nan, "General", "nan"},
      {-inf, "0.00", "-inf"},
      {0.5, "@", "0.5"},
      {1.25, "# ?/?", "1 1/4"},
      // Fixed decimals, rounded half away from zero on the 15 digits.
      {0.103, "0.00000", "0.10300"},
      {1.005, "0.00", "1.01"},  // 1.00499999999999989... in binary
      {-1.005, "0.00", "-1.01"},
      {0.125, "0.00", "0.13"},
      {2.5, "0", "3"},
      {0.4, "0", "0"},
      {-0.001, "0.00", "0.00"},
      {9.999, "0.00", "10.00"},
      {0.5, "#.00", ".50"},
      {0.0, "#", ""},  // "#" shows no zero
      {0.4, "#", ""},
      {3.14159, "0.0#", "3.14"},
      {3.1, "0.0#", "3.1"},
      {3.0, "0.0#", "3.0"},
      {7, "000", "007"},
      {7, "0 \"units\"", "7 units"},
      {3.25, "[Magenta]0.00", "3.25"},
      // Thousands: separated, or counted by trailing commas.
      {1234.5, "#,##0.00", "1,234.50"},
      {-1234.567, "#,##0.0", "-1,234.6"},
      {1234567.891, "#,##0", "1,234,568"},
      {999.5, "#,##0", "1,000"},
      {12, "#,##0", "12"},
      {1234567, "#,##0,", "1,235"},
      {1234567, "0.0,,", "1.2"},
      {1234.5, "#,##0.00;[RED]-#,##0.00", "1,234.50"},
      {-1234.5, "#,##0.00;[RED]-#,##0.00", "-1,234.50"},  // the first section, and a "-"
      // Percentages scale in decimal: 0.07 is 7%, not 7.000000000000001%.
      {0.10614725610597661, "0.00%", "10.61%"},
      {0.255, "0%", "26%"},
      {0.07, "0%", "7%"},
      {0.07, "General%", "7%"},
      {0.125, "0.0%", "12.5%"},
      // Scientific.
      {12345.678, "0.000E+00", "1.235E+04"},
      {0.00012345, "0.00E+00", "1.23E-04"},
      {99999, "0.0E+0", "1.0E+5"},
      {0, "0.00E+00", "0.00E+00"},
      {-5e300, "0.0E+00", "-5.0E+300"},
      {12345, "0.00E-00", "1.23E04"},
  };
  for (const auto& c : cases) EXPECT_EQ(shownIn(c.value, parseFormatCode(c.code)), c.text) << c.value << " " << c.code;
}

// Decimals of up to fifteen digits show as their shortest digits, which the
// standard library's shortest fixed notation gives; a value one step away
// from such a decimal shows the same fifteen digits.
TEST(NumberFormat, GeneralDecimalsAgainstShortestDigits) {
  std::mt19937_64 random(7);
  const double scales[] = {1, 10, 100, 1000, 10000, 100000};
  for (int i = 0; i < 20000; ++i) {
    const uint64_t digits = random() % (uint64_t{1} << (1 + random() % 40));
    const double value = (i % 2 == 0 ? 1.0 : -1.0) * static_cast<double>(digits) / scales[random() % 6];
    if (value == 0) continue;
    char expected[64];
    const std::to_chars_result done = std::to_chars(expected, expected + sizeof expected, value, std::chars_format::fixed);
    const std::string shown = shownIn(value, parseFormatCode("General"));
    ASSERT_EQ(shown, std::string(expected, done.ptr)) << digits;
    if (digits < 1000000000000) {
      EXPECT_EQ(shownIn(std::nextafter(value, 2 * value), parseFormatCode("General")), shown) << digits;
    }
  }
}

// The arena-free path takes the common numbers and shows them as the
// general format does; the others it leaves to formatShownNumber.
TEST(NumberFormat, ShortGeneralAgreesWithTheGeneralFormat) {
  const SheetNumberFormat general = parseFormatCode("General");
  char out[kShortGeneralCapacity];
  for (double value : {1.0, -7.0, 42.5, 0.25, -0.0001, 1234.56, 999999999999999.0, 12.3400}) {
    const size_t n = formatShortGeneral(value, out);
    ASSERT_NE(n, 0u) << value;
    EXPECT_EQ(std::string(out, n), shownIn(value, general)) << value;
  }
  for (double value : {0.0, -0.0, 1e15, -2e20, 0.00001, 0.123456, 1.0 / 3, 0.1 + 0.2, std::nan(""),
                       std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(formatShortGeneral(value, out), 0u) << value;
  }
  std::mt19937_64 random(11);
  const double scales[] = {1, 10, 100, 1000, 10000, 100000};
  for (int i = 0; i < 20000; ++i) {
    const uint64_t digits = random() % (uint64_t{1} << (1 + random() % 52));
    const double value = (i % 2 == 0 ? 1.0 : -1.0) * static_cast<double>(digits) / scales[random() % 6];
    const size_t n = formatShortGeneral(value, out);
    if (n != 0) {
      ASSERT_EQ(std::string(out, n), shownIn(value, general)) << value;
    }
  }
}

// Sections, literal text, fractions, exponents and dates, each checked
// against the cells LibreOffice shows for the same value and code.
TEST(NumberFormat, CodesWithSectionsTextFractionsAndDates) {
  const struct {
    double value;
    const char* code;
    const char* text;
  } cases[] = {
      // Literal text: quoted, escaped, currency brackets, "_" as a space.
      {-1234.5678, "\"$\"#,##0.00", "-$1,234.57"},
      {1234.5678, "[$€-407] #,##0.00", "€ 1,234.57"},
      {1234.5678, "#,##0.00 [$€-407]", "1,234.57 €"},
      {-1234.5678, "\\-0", "--1235"},
      {1234.5, "[$-409]0.0", "1234.5"},  // a locale alone shows nothing
      {5, "0_)", "5 "},
      {5, "* 0", "5"},  // a fill has no width to fill
      {5, "\"open", "open"},  // an unclosed quote runs to the end
      // Sections: the negative one writes its own sign; zero; empty sections hide.
      {-1234.5678, "#,##0.00;(#,##0.00)", "(1,234.57)"},
      {0, "0.0;-0.0;\"zero\"", "zero"},
      {-5, "0;;", ""},
      {-5, "0;-0;0;@", "-5"},
      {-7.5, "[<100]0.0;#,##0", "-7.5"},
      {12345.6, "[<100]0.0;#,##0", "12,346"},
      {-3, "[>=1000]#,##0,\"K\";0", "3"},
      {1234567, "[>=1000]#,##0,\"K\";0", "1,235K"},
      {500, "[<100]0;[<200]0.0", "500"},  // no section holds: the general form
      {5, "[<abc]0.0", "5.0"},           // no condition to read
      // Fractions.
      {-2.25, "# ?/?", "-2 1/4"},
      {0, "# ?/?", "0"},
      {0.333333333333333, "# ?/?", " 1/3"},  // a whole part of 0 leaves its room
      {3.14159, "# ?\?/??", "3 14/99"},
      {1.5, "?/8", "12/8"},
      {0.337, "# ?/100", " 34/100"},
      {2.005, "# ?/100", "2"},
      {0.1, "?/?\?\?\?\?\?\?\?\?", "1/10       "},  // nine places, searched to seven digits
      // Engineering and scientific.
      {0.00012345, "##0.0E+0", "123.5E-6"},
      {-98765, "##0.0E+0", "-98.8E+3"},
      {999.96, "##0.0E+0", "1.0E+3"},  // rounding carries into the next power
      {1, "##0.0E+0", "1.0E+0"},
      // Digits between literal text, right-aligned.
      {123456789, "000-00-0000", "123-45-6789"},
      {42, "000-00-0000", "000-00-0042"},
      {1234567890, "000-00-0000", "1234-56-7890"},
      {-0.125, "0.0?", "-0.13"},
      {1.5, "0.0?", "1.5 "},
      {0.605, "#.##", ".61"},
      {12, "#.##", "12"},
      {1234.5678, "@", "1234.5678"},
      {1234.5678, "\"Total \"General", "Total 1234.5678"},
      // Dates and times by their letters.
      {45366.5731, "dddd, mmmm d, yyyy", "Friday, March 15, 2024"},
      {45366.5731, "mmm yy", "Mar 24"},
      {45366.5731, "mmmmm", "M"},
      {45366.5731, "h:mm AM/PM", "1:45 PM"},
      {0.5, "h:mm a/p", "12:00 p"},
      {45366.5731, "[h]:mm:ss", "1088797:45:16"},
      {45366.5731, "[mm]:ss", "65327865:16"},
      {0.0001234, "mm:ss.0", "00:10.7"},
      {367.999999, "hh:mm:ss", "23:59:59"},  // a time of day is cut to its second
      {367.999999, "yyyy-mm-dd", "1901-01-01"},
      {367.999999, "yyyy-mm-dd hh:mm", "1901-01-02 00:00"},
      {0.573263888888889, "hh:mm:ss", "13:45:30"},
      {0.25, "d/m/yy h:mm", "30/12/99 6:00"},
      {0.25, "YYYY-MM-DD", "1899-12-30"},
      {-1, "yyyy-mm-dd", "-1"},             // before the first day: the number
      {2958466, "yyyy-mm-dd", "2958466"},  // past 9999-12-31
      {1.5, "[h]:mm;-[h]:mm", "36:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(shownIn(c.value, parseFormatCode(c.code)), c.text) << c.value << " " << c.code;
  // A workbook in the 1904 system moves dates, not durations.
  Arena arena;
  EXPECT_EQ(*formatShownNumber(arena, 43904, parseFormatCode("m/d/yyyy"), true), "3/15/2024");
  EXPECT_EQ(*formatShownNumber(arena, 1.5, parseFormatCode("[h]:mm"), true), "36:00");
}

// Codes cut short or made of nothing but syntax show something and stay
// inside their room, whatever the value.
TEST(NumberFormat, BrokenCodesStayInBounds) {
  const std::string pieces(500, '0');
  const char* codes[] = {
      "\\", "_", "*", "[", "[$", "[$-", "]", "\"", "0E+", "E+0", "0.0E", "/", "0/", "/0", "?/0", "# ?/", "0 0/0",
      ";;;;;;", "[<]0", "[>1e999]0", "0.0.0", ",,,", "0,,,,,,,,,,,,,,,,,,,,,,,,", "%%%%", "@@", "GeneralGeneral",
      "[hhhhhhhhhhhhhhhhhhhh]", "ss.0000000", "AM/P", "A/", "yyyyyyyyyy mmmmmmmmmm dddddddddd", "\xe2\x82",
  };
  const double values[] = {0, -1, 0.5, 1e300, -1e-300, 2958465.9999, 123456.789};
  Arena arena;
  for (const char* code : codes) {
    for (double value : values) {
      EXPECT_TRUE(formatShownNumber(arena, value, parseFormatCode(code), false).ok()) << code << " " << value;
    }
  }
  for (double value : values) {
    const std::string shown = shownIn(value, parseFormatCode(pieces + "." + pieces + "E+" + pieces));
    EXPECT_LT(shown.size(), 2048u);
  }
}

TEST(NumberFormat, ExtremeValuesAndCodesFit) {
  const std::string percents(80, '%');
  const std::string commas(80, ',');
  const double largest = std::numeric_limits<double>::max();
  const double smallest = std::numeric_limits<double>::denorm_min();
  // Shifted 60 places (the most a code shifts), with grouping and 30 decimals.
  const std::string up = shownIn(-largest, parseFormatCode("#,##0." + std::string(40, '0') + percents));
  EXPECT_EQ(up.substr(0, 20), "-179,769,313,486,232");
  EXPECT_EQ(up.size(), 1 + 369 + 122 + 1 + 30 + 51u);  // the code is cut at 96 pieces: 51 of its "%"
  EXPECT_EQ(up.back(), '%');
  // Commas after "General" follow no digit placeholder: text, not scaling.
  const std::string down = shownIn(-smallest, parseFormatCode("General" + commas));
  EXPECT_EQ(down.substr(0, 6), "-0.000");
  EXPECT_EQ(down.size(), 1 + 2 + 323 + 1 + 80u);  // its shortest digits: 5e-324
  EXPECT_EQ(shownIn(smallest, parseFormatCode("0.00")), "0.00");
  EXPECT_EQ(shownIn(largest, parseFormatCode("0.00E+00")), "1.80E+308");
}

TEST(NumberFormat, BuiltinFormatsShowTheirDigits) {
  const struct {
    uint32_t id;
    double value;
    const char* text;
  } cases[] = {
      {0, 0.10299999999999999, "0.103"}, {1, 2.5, "3"},          {2, 1234.5, "1234.50"},
      {3, 1234.5, "1,235"},              {4, 1234.5, "1,234.50"}, {9, 0.25, "25%"},
      {10, 0.25, "25.00%"},              {11, 1234.5, "1.23E+03"}, {39, -2, "(2.00)"},
      {14, 45366, "3/15/2024"},          {14, 0.5, "12/30/1899"},
      {30, 45366, "3/15/2024"},          {57, 45366, "3/15/2024"},  {33, 0.5, "12:00:00"},
      {13, 0.5, "  1/2 "},               {49, 0.5, "0.5"},           {44, -2, " $(2.00)"},        {46, 1.5, "36:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(shownIn(c.value, builtinFormat(c.id)), c.text) << c.id << " " << c.value;
}

TEST(NumberFormat, SerialDayRange) {
  EXPECT_EQ(serialDayToDate(0).error(), Error::OutOfRange);
  EXPECT_EQ(serialDayToDate(2958466).error(), Error::OutOfRange);
  const CivilDate last = *serialDayToDate(2958465);
  EXPECT_EQ(last.year * 10000 + last.month * 100 + last.day, 99991231u);
  const SerialTime split = *splitSerialDateTime(1.0 / 86400 / 2);  // half a second rounds up
  EXPECT_EQ(split.days * 100000 + split.time.seconds, 1u);
}

}  // namespace
}  // namespace ravlin

// How spreadsheet numbers are shown: the kind of a number format (from its
// code or its built-in id), and the serial date and time texts of the
// spreadsheet readers. Serial day 0 is 1899-12-30; a workbook in the 1904
// date system counts from 1904-01-01, serial 1462 of that count.
//
// OutOfRange never leaves a reader: the caller then shows the number as
// written (XLSX) or in its general form (XLSB).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/arena.h"
#include "core/result.h"
#include "document/reader_helpers.h"

namespace ravlin {

enum class NumberFormatKind : uint8_t {
  general = 0,
  date = 1,
  date_time = 2,
  time = 3,
  elapsed_time = 4,
  percent = 5,
};

// The kind a format code shows its number as. Quoted text, escaped
// characters ("\", "_", "*" take the next one) and bracketed sections
// (colours, conditions, locales) say nothing, except that [h], [mm] or [ss]
// make an elapsed time; a "%" outside them makes a percentage at once;
// d and y make a date, h and s a time, m a date unless a time is seen.
NumberFormatKind classifyFormatCode(std::string_view code);

// The kind of a built-in format id: 9 and 10 percent; 14 to 17 date; 18 to
// 21, 45 and 47 time; 22 date-time; 46 elapsed time; any other general.
NumberFormatKind builtinFormatKind(uint32_t id);

// A number format as the readers keep it, per custom id and per cell
// format: its kind (classifyFormatCode), which says how the grid facet holds
// the value, and its code, which says how the cell shows it. The code is a
// view: a reader keeps its text alive as long as the format (setNumberFormat
// copies it); the built-in codes are static.
struct SheetNumberFormat {
  NumberFormatKind kind = NumberFormatKind::general;
  std::string_view code;

  // The general format: a number it shows has at most 15 significant digits
  // and nothing else, so one written that way needs no formatting.
  bool isGeneral() const;
};

// The format of a format code (borrowed, see SheetNumberFormat).
SheetNumberFormat parseFormatCode(std::string_view code);
// The format of a built-in id as a spreadsheet in the en-US locale shows it:
// 1 "0", 2 "0.00", 3 "#,##0", 4 "#,##0.00", 9 "0%", 10 "0.00%", 11
// "0.00E+00", 12 "# ?/?", 13 "# ??/??", 14 "m/d/yyyy", 22 "m/d/yyyy h:mm",
// the currencies and accountings 5 to 8 and 37 to 44, 45 to 48 and the
// other dates and times of builtinFormatKind, the East Asian dates 27 to
// 31, 34 to 36 and 50 to 58 as "m/d/yyyy" and times 32 and 33; any other
// id general. The kind is the code's (classifyFormatCode).
SheetNumberFormat builtinFormat(uint32_t id);

// A number as a spreadsheet shows it in `format`: the code's section for the
// value (positive;negative;zero, or the sections its conditions choose; a
// negative section shows no minus sign of its own), its literal text,
// digits with at most 15 significant of them, rounded half away from zero,
// decimals, grouping, scaling commas and "%", exponents (engineering when
// the mantissa has "#"), fractions, and dates and times by their letters.
// A date out of range, or a code with no place for a number, shows the
// general form. A general format writes the digits positionally as
// formatGeneralNumber does: 0.1 + 0.2 shows 0.3. OutOfMemory only.
[[nodiscard]] Result<std::string_view> formatShownNumber(Arena& arena, double value, const SheetNumberFormat& format,
                                                         bool date1904);

// The common numbers under the general format (counts, ids, amounts with up
// to four decimals, below 10^15) as formatShownNumber shows them, written
// without an arena: the text's length in `out`, or 0 for any other number.
inline constexpr size_t kShortGeneralCapacity = 32;
size_t formatShortGeneral(double value, char (&out)[kShortGeneralCapacity]);

struct SerialTime {
  uint64_t days = 0;
  TimeOfDay time;
};

// The civil date of serial day 1 to 2958465 (9999-12-31); OutOfRange
// otherwise.
[[nodiscard]] Result<CivilDate> serialDayToDate(uint64_t day);
// Whole days and the time of day of 0 <= x < 2958466, to the nearest second
// (halves away from zero); OutOfRange otherwise, NaN included.
[[nodiscard]] Result<SerialTime> splitSerialDateTime(double x);

// "YYYY-MM-DD" of the day x falls on (1 <= x < 2958466).
[[nodiscard]] Result<std::string_view> formatSerialDate(Arena& arena, double x);
// "YYYY-MM-DD HH:MM:SS", the rounded second's day in 1 to 2958465.
[[nodiscard]] Result<std::string_view> formatSerialDateTime(Arena& arena, double x);
// "HH:MM:SS" of the time of day; whole days are dropped.
[[nodiscard]] Result<std::string_view> formatSerialTime(Arena& arena, double x);
// Hours (not wrapped at 24, at least two digits), minutes and seconds of
// the duration x days.
[[nodiscard]] Result<std::string_view> formatElapsedTime(Arena& arena, double x);

// The text of `value` under `kind`: general form, percentage (value × 100),
// or the serial texts above, dates and times moved into the 1900 count when
// `date1904` (an elapsed time is a duration and does not move). OutOfRange
// where those give it; OutOfMemory.
[[nodiscard]] Result<std::string_view> formatSheetNumber(Arena& arena, double value, NumberFormatKind kind,
                                                         bool date1904);

// The same, where the format has no text for the value (a date out of
// range) its general form. OutOfMemory only.
[[nodiscard]] Result<std::string_view> showSheetNumber(Arena& arena, double value, NumberFormatKind kind,
                                                       bool date1904);

// The grid facet's value type of a number shown as `kind`: number for
// general and percent, date for the dates and times.
inline bool isDateKind(NumberFormatKind kind) {
  return kind != NumberFormatKind::general && kind != NumberFormatKind::percent;
}

}  // namespace ravlin

// Routines several readers share that are not builder operations: UTF-16LE
// text, the whole input as bytes, spreadsheet numbers as cell text, and one
// spreadsheet cell as a table cell. None of them reports anything.
//
// Every text result is new UTF-8 in the arena passed in.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/arena.h"
#include "core/result.h"
#include "core/vec.h"
#include "document/builder.h"
#include "document/reader_input.h"

namespace ravlin {

// How a spreadsheet number is shown, chosen by the reader from the cell's
// number format. Any other value is a programming error.
enum class CellNumberClass : uint8_t { general = 0, date = 1, percent = 2 };

struct CivilDate {
  uint32_t year = 0;
  uint32_t month = 0;  // 1 to 12
  uint32_t day = 0;    // 1 to 31
};

struct TimeOfDay {
  uint32_t hours = 0;
  uint32_t minutes = 0;
  uint32_t seconds = 0;
};

// Serial days count from day 0 = 1899-12-30; 2958465 is 9999-12-31, the last
// day a date cell shows.
inline constexpr int64_t kMaxDateSerial = 2958465;
// The 1904 system's day 0 (1904-01-01) as a serial of the 1900 count.
inline constexpr int64_t kDate1904Offset = 1462;

// Decodes `bytes` as UTF-16LE and appends the UTF-8 to `out` (in its arena).
// An unpaired surrogate becomes U+FFFD; a final odd byte is ignored.
// Error: OutOfMemory (`out` may then hold part of the text).
[[nodiscard]] Status utf16leToUtf8Append(ByteBuffer& out, std::span<const uint8_t> bytes);

// The whole input. A memory source is returned as it is; a file is read once
// into `input.arena`, kept in `input.wholeInput` and returned from there on
// later calls. Errors: Malformed (a failed read, or the file ended before its
// measured size), OutOfMemory; nothing is cached after an error.
[[nodiscard]] Result<std::span<const uint8_t>> readWholeInput(ReaderInput& input);

// Cell text in the 1900 date system: general; percent (value × 100 and "%",
// where a finite value too large to scale keeps its digits and gains "00");
// or date (an ISO date when the day count is 1 to 2958465, else the general
// form of the value).
[[nodiscard]] Result<std::string_view> formatCellNumber(Arena& arena, double value, CellNumberClass cls);
// The same in the workbook's date system; with `date1904` a date cell's
// serial is value + 1462.
[[nodiscard]] Result<std::string_view> formatXlsCellNumber(Arena& arena, double value, CellNumberClass cls,
                                                           bool date1904);
// The shortest digits that read back to `value`, positional, never with an
// exponent: "3", "0.1", "-0", "1000000000000000000000"; "nan", "inf", "-inf".
[[nodiscard]] Result<std::string_view> formatGeneralNumber(Arena& arena, double value);
// The general form of `value` followed by "%"; no scaling.
[[nodiscard]] Result<std::string_view> formatPercent(Arena& arena, double value);
// "YYYY-MM-DD", each field zero-filled to its width; wider numbers in full.
[[nodiscard]] Result<std::string_view> formatIsoDate(Arena& arena, CivilDate date);
// "HH:MM:SS", each field zero-filled to two digits; wider numbers in full.
[[nodiscard]] Result<std::string_view> formatTimeOfDay(Arena& arena, TimeOfDay time);

// The proleptic Gregorian date of serial day `serial` (0 = 1899-12-30).
// `serial` outside 0 to kMaxDateSerial is a programming error.
CivilDate civilDateFromSerial(int64_t serial);

// Emits one table cell (default spans and alignment) holding one plain leaf
// with `text`, with a grid facet on the cell when `grid` is not null. The
// caller has the table row open. Errors: those of the builder (LimitExceeded,
// DepthLimitExceeded, OutOfMemory); the cell and leaf are then left open, as
// the conversion stops.
[[nodiscard]] Status emitCellParagraph(ReaderInput& input, std::string_view text, const GridInput* grid);

}  // namespace ravlin

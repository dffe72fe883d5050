#include "readers/ooxml/sheet_numbers.h"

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

// x moved into the 1900 count; NaN and infinities stay what they are.
double inDate1900(double x, bool date1904) { return date1904 ? x + static_cast<double>(kDate1904Offset) : x; }

}  // namespace

XlsxFormatKind classifyFormatCode(std::string_view code) {
  bool date = false, time = false, monthOrMinute = false, elapsed = false;
  size_t i = 0;
  while (i < code.size()) {
    const char c = code[i];
    switch (c) {
      case '"': {
        const size_t close = code.find('"', i + 1);
        if (close == std::string_view::npos) {
          i = code.size();
        } else {
          i = close + 1;
        }
        continue;
      }
      case '\\':
      case '_':
      case '*':
        i += 2;
        continue;
      case '%':
        return XlsxFormatKind::percent;
      case '[': {
        const size_t close = code.find(']', i + 1);
        if (close == std::string_view::npos) {
          ++i;
        } else {
          if (isElapsedBracket(code.substr(i + 1, close - i - 1))) elapsed = true;
          i = close + 1;
        }
        continue;
      }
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
  if (shown.ok() || shown.error() == Error::OutOfMemory) return shown;
  return formatGeneralNumber(arena, value);
}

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

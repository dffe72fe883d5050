#include "document/reader_helpers.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/checked.h"
#include "core/json_writer.h"
#include "core/utf.h"

namespace ravlin {

namespace {

// Room for any general number: 330 for the digits of a finite double (see
// formatShortestFloat), plus the "00" and "%" of an overflowing percentage.
constexpr size_t kNumberCapacity = 336;

uint32_t loadUnit(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }

size_t writeGeneral(double value, char* out) {
  if (std::isfinite(value)) return formatShortestFloat(value, out);
  // Cell text may name what JSON cannot; the sign bit shows on NaN as well.
  size_t n = 0;
  if (std::signbit(value)) out[n++] = '-';
  std::memcpy(out + n, std::isnan(value) ? "nan" : "inf", 3);
  return n + 3;
}

// `value` in decimal, zero-filled on the left to at least `width` digits.
size_t writePadded(uint32_t value, size_t width, char* out) {
  char digits[10];
  auto r = std::to_chars(digits, digits + sizeof digits, value);
  RV_CHECK(r.ec == std::errc{});
  size_t count = static_cast<size_t>(r.ptr - digits);
  size_t pad = count < width ? width - count : 0;
  std::memset(out, '0', pad);
  std::memcpy(out + pad, digits, count);
  return pad + count;
}

Result<std::string_view> copyOut(Arena& arena, const char* text, size_t length) {
  return copyText(arena, std::string_view(text, length));
}

size_t writeIsoDate(CivilDate date, char* out) {
  size_t n = writePadded(date.year, 4, out);
  out[n++] = '-';
  n += writePadded(date.month, 2, out + n);
  out[n++] = '-';
  n += writePadded(date.day, 2, out + n);
  return n;
}

}  // namespace

Status utf16leToUtf8Append(ByteBuffer& out, std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  size_t units = bytes.size() / 2;  // a final odd byte is no unit
  // Every unit gives at least one byte, so mostly-ASCII text never regrows.
  if (units > SIZE_MAX - out.size()) return Error::OutOfMemory;
  RV_TRY(out.reserve(out.size() + units));

  // Encoded into a stack chunk and appended in bulk; a code point takes at
  // most 4 bytes, so the chunk is flushed while 4 bytes are still free.
  constexpr size_t kChunk = 2048;
  char chunk[kChunk + 4];
  size_t fill = 0;
  size_t i = 0;
  while (i < units) {
    uint32_t unit = loadUnit(p + 2 * i);
    ++i;
    if (unit < 0x80) {
      chunk[fill++] = static_cast<char>(unit);
    } else {
      uint32_t codePoint = unit;
      if (unit >= 0xD800 && unit <= 0xDFFF) {
        codePoint = 0xFFFD;
        if (unit <= 0xDBFF && i < units) {
          uint32_t low = loadUnit(p + 2 * i);
          // Any other follower is decoded on its own in the next round.
          if (low >= 0xDC00 && low <= 0xDFFF) {
            codePoint = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            ++i;
          }
        }
      }
      fill += encodeUtf8(codePoint, chunk + fill);
    }
    if (fill >= kChunk) {
      RV_TRY(out.append(chunk, fill));
      fill = 0;
    }
  }
  return out.append(chunk, fill);
}

Result<std::span<const uint8_t>> readWholeInput(ReaderInput& input) {
  const InputSource& source = input.source;
  if (!source.isFile) return source.bytes;
  if (!input.wholeInput.empty()) return input.wholeInput;

  const SourceFile& file = source.file;
  // The pipeline refused larger inputs before any reader ran.
  RV_CHECK(file.size <= input.limits.max_input_bytes);
  if (file.size == 0) return std::span<const uint8_t>{};
  size_t length = 0;
  if (!tryNarrow(file.size, &length)) return Error::OutOfMemory;
  RV_CHECK(input.arena != nullptr && file.readAt != nullptr);
  uint8_t* buffer = input.arena->allocateArray<uint8_t>(length);
  if (buffer == nullptr) return Error::OutOfMemory;

  Status read = readFileExactly(file, 0, buffer, length);
  if (!read.ok()) {
    input.arena->releaseBlock(buffer, length);
    return read.error();
  }
  input.wholeInput = std::span<const uint8_t>(buffer, length);
  return input.wholeInput;
}

CivilDate civilDateFromSerial(int64_t serial) {
  RV_CHECK(serial >= 0 && serial <= kMaxDateSerial);
  // Days since 0000-03-01 in the proleptic Gregorian calendar (1899-12-30 is
  // day 693899 of that count). Counting from March puts the leap day last,
  // so each 400-year era splits into plain arithmetic on its day number.
  uint64_t days = static_cast<uint64_t>(serial) + 693899;
  uint64_t era = days / 146097;
  uint64_t dayOfEra = days - era * 146097;
  uint64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  uint64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  CivilDate date;
  date.day = static_cast<uint32_t>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  date.month = static_cast<uint32_t>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  date.year = static_cast<uint32_t>(yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0));
  return date;
}

Result<std::string_view> formatGeneralNumber(Arena& arena, double value) {
  char text[kNumberCapacity];
  return copyOut(arena, text, writeGeneral(value, text));
}

Result<std::string_view> formatPercent(Arena& arena, double value) {
  char text[kNumberCapacity];
  size_t n = writeGeneral(value, text);
  text[n++] = '%';
  return copyOut(arena, text, n);
}

Result<std::string_view> formatIsoDate(Arena& arena, CivilDate date) {
  char text[32];
  return copyOut(arena, text, writeIsoDate(date, text));
}

Result<std::string_view> formatTimeOfDay(Arena& arena, TimeOfDay time) {
  char text[32];
  size_t n = writePadded(time.hours, 2, text);
  text[n++] = ':';
  n += writePadded(time.minutes, 2, text + n);
  text[n++] = ':';
  n += writePadded(time.seconds, 2, text + n);
  return copyOut(arena, text, n);
}

Result<std::string_view> formatXlsCellNumber(Arena& arena, double value, CellNumberClass cls, bool date1904) {
  char text[kNumberCapacity];
  size_t n = 0;
  switch (cls) {
    case CellNumberClass::general:
      n = writeGeneral(value, text);
      break;
    case CellNumberClass::percent: {
      double scaled = value * 100.0;
      if (std::isfinite(value) && !std::isfinite(scaled)) {
        // Beyond DBL_MAX / 100 the product overflows and would read "inf%".
        // Such a value has no fraction, so two more zeros scale it exactly.
        n = formatShortestFloat(value, text);
        text[n++] = '0';
        text[n++] = '0';
      } else {
        n = writeGeneral(scaled, text);
      }
      text[n++] = '%';
      break;
    }
    case CellNumberClass::date: {
      double serial = date1904 ? value + static_cast<double>(kDate1904Offset) : value;
      // The range is on the day count, so the last day keeps its date when
      // it carries a time (2958465.5 is 9999-12-31 at noon). Written so that
      // a NaN fails the test.
      if (serial >= 1.0 && serial < static_cast<double>(kMaxDateSerial + 1)) {
        // The time of day in the fraction is not shown.
        n = writeIsoDate(civilDateFromSerial(static_cast<int64_t>(serial)), text);
      } else {
        n = writeGeneral(value, text);
      }
      break;
    }
    default:
      RV_UNREACHABLE();
  }
  return copyOut(arena, text, n);
}

Result<std::string_view> formatCellNumber(Arena& arena, double value, CellNumberClass cls) {
  return formatXlsCellNumber(arena, value, cls, false);
}

Status emitCellParagraph(ReaderInput& input, std::string_view text, const GridInput* grid) {
  RV_CHECK(input.builder != nullptr);
  DocumentBuilder& builder = *input.builder;
  TableCellRecord record;
  record.row_span = 1;
  record.col_span = 1;
  record.alignment = ColumnAlignment::default_;
  if (grid == nullptr) return addTextCell(builder, record, text);
  RV_TRY_ASSIGN(uint32_t cell, openTableCell(builder, record));
  RV_TRY(attachGrid(builder, cell, *grid));
  RV_TRY_ASSIGN(uint32_t leaf, openLeaf(builder, BlockKind::plain, 0));
  // An empty text still gives the cell its (empty) leaf.
  if (!text.empty()) RV_TRY(appendText(builder, text));
  closeBlock(builder, leaf);
  closeBlock(builder, cell);
  return kOk;
}

}  // namespace ravlin

// The record stream of binary workbook parts (XLSB): variable-length record
// headers, wide strings and RK numbers. Records are views into the part's
// bytes; nothing is copied until a string is decoded.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/arena.h"
#include "core/byte_cursor.h"
#include "core/result.h"
#include "core/vec.h"

namespace ravlin {

struct XlsbRecord {
  std::span<const uint8_t> payload;
  uint16_t id = 0;
  bool present = false;  // false at the end of the stream
  bool cut = false;      // the stream breaks off here: no sound stream ends so
};

// The record at the cursor, moving past it. The id is one or two bytes of
// seven bits (a first byte with its high bit set announces the second), the
// size one to four bytes of seven bits, least significant first, each high
// bit announcing another byte. A header cut short, or a fourth size byte
// with its high bit set, ends the stream (a record not present, the cursor
// at the end); a payload longer than what is left is cut to what is left.
// Either way the record is marked cut.
XlsbRecord nextXlsbRecord(ByteCursor& cursor);

// Reads a wide string at the cursor (a u32 count of UTF-16LE code units,
// then the units) and appends it to `out` as UTF-8, moving past it. Unpaired
// surrogates become U+FFFD. Malformed when fewer than 4 bytes are left or
// the units do not fit in what follows (nothing appended, nothing moved);
// OutOfMemory.
[[nodiscard]] Status appendXlsbWideString(ByteCursor& cursor, ByteBuffer& out);

// The same, as a new text in `arena`.
[[nodiscard]] Result<std::string_view> readXlsbWideString(ByteCursor& cursor, Arena& arena);

// Appends UTF-16LE `bytes` to `out` as UTF-8: surrogate pairs joined,
// unpaired surrogates U+FFFD, an odd trailing byte ignored. OutOfMemory.
[[nodiscard]] Status decodeXlsbUtf16(ByteBuffer& out, std::span<const uint8_t> bytes);

}  // namespace ravlin

// The BIFF8 record stream of an Excel 97 workbook: records of a u16 id, a
// u16 length and the payload, and the strings that may continue from one
// record into the CONTINUE records after it. Records are views into the
// workbook stream; nothing is copied until a string is decoded.
#pragma once

#include <cstdint>
#include <span>

#include "core/byte_cursor.h"
#include "core/result.h"
#include "core/vec.h"

namespace ravlin {

inline constexpr uint16_t kBiffContinue = 0x003C;

struct BiffRecord {
  std::span<const uint8_t> payload;
  uint16_t id = 0;
  bool present = false;  // false at the end of the stream
};

// The record at the cursor, moving past it. A header or payload that would
// run past the end of the stream ends the walk as the end does: a record
// not present, the cursor where it was.
BiffRecord nextBiffRecord(ByteCursor& stream);

// A read position inside one record's payload that can step on into the
// CONTINUE records that follow it in the stream.
struct BiffRecordCursor {
  std::span<const uint8_t> payload;  // the current record's
  uint64_t position = 0;             // within the payload
  ByteCursor* stream = nullptr;      // just after the current record
};

// Makes `n` bytes available at the cursor. When they are not in the
// current record and the cursor stands exactly at its end, the next record
// must be a CONTINUE with at least `n` bytes (empty CONTINUE records are
// stepped over, at most 64 in a row): its payload becomes the current
// record at position 0. Anything else (a field split inside a record,
// another record, a CONTINUE too short) is Malformed, the stream cursor
// left where it was.
[[nodiscard]] Status ensureBiffBytes(BiffRecordCursor& cursor, uint64_t n);

// Reads an XLUnicodeString (u16 character count, flags, optional rich-text
// run count and extended-data size, the characters, then the runs and the
// extended data) at the cursor, across CONTINUE records, each of which
// begins with the flag of the characters it holds (8- or 16-bit). Appends
// the text to `out` as UTF-8: 8-bit characters through Windows-1252,
// 16-bit ones as UTF-16LE with pairs joined across records (unpaired
// surrogates U+FFFD); `units` is scratch. The cursor ends after the string.
// Malformed when a record runs out without a CONTINUE to go on in, or the
// string needs more than 4096 records ( `out` may then hold part of it);
// OutOfMemory.
[[nodiscard]] Status appendBiffUnicodeString(BiffRecordCursor& cursor, ByteBuffer& out, ByteBuffer& units);

}  // namespace ravlin

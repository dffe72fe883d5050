/*
 * Walks a BIFF record stream one header at a time, and reads strings whose characters and trailing
 * data run on into CONTINUE records. A BiffRecordCursor holds the current payload and a position
 * in it. When that payload is used up, ensureBiffBytes and stepIntoContinue swap in the next
 * CONTINUE's payload. appendBiffUnicodeString uses both to read a string's header fields and its
 * characters, then skips its trailing runs and extended data. Every loop is bounded by a count of
 * records.
 */
#include "readers/legacy/biff_records.h"

#include "document/reader_helpers.h"
#include "readers/legacy/legacy_text.h"

namespace ravlin {

namespace {

// Strings and the data after them span at most this many records.
constexpr uint32_t kMaxStringRecords = 4096;
// The most empty CONTINUE records one ensureBiffBytes call steps over before it gives up.
constexpr uint32_t kMaxEmptyContinues = 64;

// Makes the CONTINUE record after the current one current, or Malformed.
Status stepIntoContinue(BiffRecordCursor& cursor) {
  // Unlike ensureBiffBytes, this leaves the stream past the record it read even on failure, and it
  // accepts an empty CONTINUE.
  const BiffRecord next = nextBiffRecord(*cursor.stream);
  if (!next.present || next.id != kBiffContinue) return Error::Malformed;
  cursor.payload = next.payload;
  cursor.position = 0;
  return kOk;
}

uint64_t left(const BiffRecordCursor& cursor) { return cursor.payload.size() - cursor.position; }

// Converts the 16-bit units gathered so far, then empties the buffer for the next 16-bit run.
Status flushUnits(ByteBuffer& out, ByteBuffer& units) {
  if (units.empty()) return kOk;
  RV_TRY(utf16leToUtf8Append(out, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(units.data()),
                                                           units.size())));
  units.clear();
  return kOk;
}

}  // namespace

BiffRecord nextBiffRecord(ByteCursor& stream) {
  BiffRecord record;
  // Both checks leave the position untouched on failure. The first also keeps remaining() - 4
  // below from wrapping. A header with length 10 moves the position by 14.
  if (stream.remaining() < 4) return record;
  const std::span<const uint8_t> header(stream.data + stream.position, 4);
  const uint16_t length = loadU16(header, 2);
  if (stream.remaining() - 4 < length) return record;
  record.id = loadU16(header, 0);
  record.payload = std::span<const uint8_t>(stream.data + stream.position + 4, length);
  record.present = true;
  stream.position += 4 + uint64_t{length};
  return record;
}

Status ensureBiffBytes(BiffRecordCursor& cursor, uint64_t n) {
  if (left(cursor) >= n) return kOk;
  if (left(cursor) != 0) return Error::Malformed;
  // The position is restored if no fitting CONTINUE turns up, so a failed look-ahead consumes
  // nothing; on success the empty records passed over stay consumed.
  const uint64_t saved = cursor.stream->position;
  for (uint32_t i = 0; i < kMaxEmptyContinues; ++i) {
    const BiffRecord next = nextBiffRecord(*cursor.stream);
    if (!next.present || next.id != kBiffContinue) break;
    if (next.payload.empty()) continue;
    if (next.payload.size() < n) break;
    cursor.payload = next.payload;
    cursor.position = 0;
    return kOk;
  }
  cursor.stream->position = saved;
  return Error::Malformed;
}

Status appendBiffUnicodeString(BiffRecordCursor& cursor, ByteBuffer& out, ByteBuffer& units) {
  RV_TRY(ensureBiffBytes(cursor, 2));
  uint32_t chars = loadU16(cursor.payload, cursor.position);
  cursor.position += 2;
  RV_TRY(ensureBiffBytes(cursor, 1));
  const uint8_t flags = cursor.payload[cursor.position];
  cursor.position += 1;
  bool wide = (flags & 0x01) != 0;
  uint64_t trailing = 0;  // rich-text runs and extended data after the characters
  // Each rich-text run takes four bytes, and the extended data is counted in bytes: 3 runs and 10
  // extended bytes give trailing 22.
  if ((flags & 0x08) != 0) {
    RV_TRY(ensureBiffBytes(cursor, 2));
    trailing += 4 * uint64_t{loadU16(cursor.payload, cursor.position)};
    cursor.position += 2;
  }
  if ((flags & 0x04) != 0) {
    RV_TRY(ensureBiffBytes(cursor, 4));
    trailing += loadU32(cursor.payload, cursor.position);
    cursor.position += 4;
  }

  units.clear();
  for (uint32_t records = 0; chars > 0;) {
    if (++records > kMaxStringRecords) return Error::Malformed;
    if (left(cursor) == 0) {
      // A CONTINUE goes on with the characters, its first byte saying
      // whether they are 8- or 16-bit from here on.
      RV_TRY(stepIntoContinue(cursor));
      RV_TRY(ensureBiffBytes(cursor, 1));
      wide = (cursor.payload[cursor.position] & 0x01) != 0;
      cursor.position += 1;
    }
    // Only whole characters are taken. With 5 bytes left, 16-bit characters and 10 to go, take is
    // 2 and 1 byte stays behind. The next pass then finds fit 0, since it is not at the record's
    // end to step on, and returns Malformed.
    const uint64_t fit = left(cursor) / (wide ? 2 : 1);
    const uint32_t take = fit < chars ? static_cast<uint32_t>(fit) : chars;
    if (take == 0) return Error::Malformed;
    const std::span<const uint8_t> bytes = cursor.payload.subspan(cursor.position, take * (wide ? 2u : 1u));
    if (wide) {
      // Kept as UTF-16 until an 8-bit run or the end, so that a pair split
      // between two records still makes one character.
      RV_TRY(units.append(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } else {
      RV_TRY(flushUnits(out, units));
      RV_TRY(appendWindows1252(out, bytes));
    }
    cursor.position += bytes.size();
    chars -= take;
  }
  RV_TRY(flushUnits(out, units));

  // The trailing bytes are skipped unread, and only the steps into further CONTINUE records are
  // counted.
  for (uint32_t records = 0; trailing > 0;) {
    if (left(cursor) == 0) {
      if (++records > kMaxStringRecords) return Error::Malformed;
      RV_TRY(stepIntoContinue(cursor));
      continue;
    }
    const uint64_t take = left(cursor) < trailing ? left(cursor) : trailing;
    cursor.position += take;
    trailing -= take;
  }
  return kOk;
}

}  // namespace ravlin

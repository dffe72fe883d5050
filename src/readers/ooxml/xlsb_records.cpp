/*
 * Splits a binary workbook part into records and decodes wide strings. nextXlsbRecord reads each
 * header and returns the payload as a view into the cursor's bytes. The wide-string readers take a
 * payload cursor and turn a counted UTF-16LE string into UTF-8, appended to a buffer or as a new
 * arena text.
 */
#include "readers/ooxml/xlsb_records.h"

#include "document/reader_helpers.h"

namespace ravlin {

XlsbRecord nextXlsbRecord(ByteCursor& cursor) {
  XlsbRecord record;
  auto endOfStream = [&]() {
    cursor.position = cursor.size;
    XlsbRecord end;
    end.cut = true;
    return end;
  };
  uint8_t byte;
  // No byte at all is a clean end: not present and not cut.
  if (!cursor.readU8(&byte)) return XlsbRecord{};
  uint32_t id = byte & 0x7F;
  if ((byte & 0x80) != 0) {
    if (!cursor.readU8(&byte)) return endOfStream();
    id |= static_cast<uint32_t>(byte & 0x7F) << 7;
  }
  uint64_t size = 0;
  for (int i = 0;; ++i) {
    if (!cursor.readU8(&byte)) return endOfStream();
    size |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) break;
    // A fourth size byte that still has its high bit set ends the stream, so a size never exceeds
    // 28 bits.
    if (i == 3) return endOfStream();
  }
  const uint64_t length = size < cursor.remaining() ? size : cursor.remaining();
  record.payload = std::span<const uint8_t>(cursor.data + cursor.position, static_cast<size_t>(length));
  cursor.position += length;
  record.id = static_cast<uint16_t>(id);
  record.present = true;
  record.cut = length != size;
  return record;
}

Status appendXlsbWideString(ByteCursor& cursor, ByteBuffer& out) {
  const uint64_t start = cursor.position;
  uint32_t units;
  if (!cursor.readU32(&units)) return Error::Malformed;
  std::span<const uint8_t> bytes;
  // Dividing avoids overflow: with 3 units and 5 bytes left, 3 > 2 fails before any
  // multiplication.
  if (units > cursor.remaining() / 2 || !cursor.take(uint64_t{units} * 2, &bytes)) {
    // Rewinding past the count too leaves the cursor where it stood.
    cursor.position = start;
    return Error::Malformed;
  }
  return decodeXlsbUtf16(out, bytes);
}

Result<std::string_view> readXlsbWideString(ByteCursor& cursor, Arena& arena) {
  ByteBuffer text(&arena);
  Status read = appendXlsbWideString(cursor, text);
  if (!read.ok()) {
    // On failure the partly filled buffer is released, not kept in the arena.
    text.release();
    return read.error();
  }
  return text.view();
}

Status decodeXlsbUtf16(ByteBuffer& out, std::span<const uint8_t> bytes) { return utf16leToUtf8Append(out, bytes); }

}  // namespace ravlin

/*
 * Builds BIFF streams by hand as strings of little-endian records, then checks the record reader
 * and the string reader that follows text into CONTINUE records. One test covers framing and a
 * record cut short, one a table of string layouts, one the limits on empty CONTINUEs and on
 * segments, and one that a failed step leaves the stream cursor where it was.
 */
#include "readers/legacy/biff_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/arena.h"

namespace ravlin {
namespace {

// Each record is a 4-byte header, the id and then the payload length, both low byte first:
// record(0x0809, "abcd") gives 09 08 04 00 and then abcd.
std::string record(uint16_t id, const std::string& payload) {
  std::string out;
  out += static_cast<char>(id & 0xFF);
  out += static_cast<char>(id >> 8);
  out += static_cast<char>(payload.size() & 0xFF);
  out += static_cast<char>(payload.size() >> 8);
  return out + payload;
}

std::string continued(const std::string& payload) { return record(kBiffContinue, payload); }

// A literal with its NUL bytes.
template <size_t N>
std::string S(const char (&literal)[N]) {
  // N - 1 drops only the literal's terminating NUL, so S("a\0\xE9\0") keeps all four bytes.
  return std::string(literal, N - 1);
}

std::string u16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(BiffRecords, RecordsEndAtTheFirstOneCutShort) {
  // The last header reads as id 0x0201 with length 0x0010, but only "xy" follows it.
  const std::string stream = record(0x0809, "abcd") + record(0x000A, "") + std::string("\x01\x02\x10\x00xy", 6);
  ByteCursor cursor(bytes(stream));
  BiffRecord r = nextBiffRecord(cursor);
  ASSERT_TRUE(r.present);
  EXPECT_EQ(r.id, 0x0809);
  EXPECT_EQ(r.payload.size(), 4u);
  r = nextBiffRecord(cursor);
  ASSERT_TRUE(r.present);
  EXPECT_EQ(r.payload.size(), 0u);
  const uint64_t before = cursor.position;
  EXPECT_FALSE(nextBiffRecord(cursor).present);  // 16 bytes announced, 2 present
  EXPECT_EQ(cursor.position, before);
}

// Reads the string at `at` of the first record of `stream`; the text, or
// "!" and the error's name.
std::string readString(const std::string& stream, uint64_t at = 0, uint64_t* streamEnd = nullptr) {
  Arena arena;
  ByteCursor cursor(bytes(stream));
  const BiffRecord first = nextBiffRecord(cursor);
  // The record cursor starts at offset `at` in the first payload and holds the stream cursor, so
  // the string reader can pull the CONTINUE records that follow.
  BiffRecordCursor biff{first.payload, at, &cursor};
  ByteBuffer out(&arena);
  ByteBuffer units(&arena);
  const Status s = appendBiffUnicodeString(biff, out, units);
  if (streamEnd != nullptr) *streamEnd = cursor.position;
  if (!s.ok()) return "!" + std::string(errorName(s.error()));
  return std::string(out.view());
}

TEST(BiffRecords, StringsAcrossContinueRecords) {
  const std::string euro = "\x80";  // 8-bit: Windows-1252
  const std::string smile = S("\x3D\xD8\x00\xDE");  // U+1F600 as UTF-16LE
  struct Case {
    const char* what;
    std::string stream;
    std::string expected;
  };
  // Each string starts with a u16 character count and a flags byte: 0x01 means 16-bit units, 0x08
  // adds a u16 run count and 0x04 a u32 extended size. In the runs case, flags 0x0C announce 2
  // runs (8 bytes, 1234 and 5678) and 3 extended bytes (xyz), all skipped after "q". A CONTINUE
  // that goes on with characters opens with its own flags byte.
  const std::vector<Case> cases = {
      {"8-bit, one record", record(0xFD, u16(3) + '\0' + "ab" + euro), "ab\xE2\x82\xAC"},
      {"16-bit, one record", record(0xFD, u16(2) + '\x01' + S("a\0\xE9\0")), std::string("a\xC3\xA9")},
      {"8-bit, then 16-bit in a CONTINUE", record(0xFD, u16(4) + '\0' + "ab") + continued(S("\x01" "c\0d\0")), "abcd"},
      {"the pair split between records",
       record(0xFD, u16(2) + '\x01' + smile.substr(0, 2)) + continued("\x01" + smile.substr(2)),
       "\xF0\x9F\x98\x80"},
      {"an unpaired surrogate", record(0xFD, u16(1) + '\x01' + smile.substr(0, 2)), "\xEF\xBF\xBD"},
      {"the count and flags in a CONTINUE", record(0xFD, "") + continued(u16(1) + '\0' + "z"), "z"},
      {"empty CONTINUE records are stepped over", record(0xFD, "") + continued("") + continued("") +
                                                      continued(u16(1) + '\0' + "z"),
       "z"},
      {"runs and extended data skipped across records",
       record(0xFD, u16(1) + '\x0C' + u16(2) + std::string("\x03\0\0\0", 4) + "q" + "1234") + continued("5678xyz"),
       "q"},
      {"a field split inside a record", record(0xFD, std::string("\x01", 1)) + continued(std::string("\0\0z", 3)),
       "!Malformed"},
      {"no CONTINUE where the characters go on", record(0xFD, u16(3) + '\0' + "ab") + record(0x0203, "c"),
       "!Malformed"},
      {"a CONTINUE without room for a character", record(0xFD, u16(2) + '\x01' + S("a\0")) + continued("\x01" "b"),
       "!Malformed"},
      {"runs that run past the stream", record(0xFD, u16(1) + '\x08' + u16(5) + "q"), "!Malformed"},
  };
  for (const Case& c : cases) EXPECT_EQ(readString(c.stream), c.expected) << c.what;
}

TEST(BiffRecords, EmptyContinuesAndSegmentsAreBounded) {
  std::string empties;
  // Each empty CONTINUE is a 4-byte header, so 64 of them are rejected, while substr(4) drops one
  // and leaves 63 that are stepped over.
  for (int i = 0; i < 64; ++i) empties += continued("");
  EXPECT_EQ(readString(record(0xFD, "") + empties + continued(u16(1) + '\0' + "z")), "!Malformed");
  EXPECT_EQ(readString(record(0xFD, "") + empties.substr(4) + continued(u16(1) + '\0' + "z")), "z");

  // One character per record: 4096 records make a string, 4097 do not.
  for (const int chars : {4096, 4097}) {
    // The first record holds the count, the flags and one character; each CONTINUE adds a flags
    // byte of 0 and one more 'a'.
    std::string stream = record(0xFD, u16(static_cast<uint16_t>(chars)) + '\0' + "a");
    for (int i = 1; i < chars; ++i) stream += continued(S("\0a"));
    const std::string got = readString(stream);
    if (chars == 4096) {
      EXPECT_EQ(got, std::string(4096, 'a'));
    } else {
      EXPECT_EQ(got, "!Malformed");
    }
  }
}

TEST(BiffRecords, AFailedStepLeavesTheStreamWhereItWas) {
  const std::string stream = record(0xFD, "") + continued("") + record(0x0203, "next");
  ByteCursor cursor(bytes(stream));
  const BiffRecord first = nextBiffRecord(cursor);
  BiffRecordCursor biff{first.payload, 0, &cursor};
  const uint64_t before = cursor.position;
  // Two bytes are wanted at the end of an empty payload. The empty CONTINUE and then a
  // non-CONTINUE record supply none, and the stream cursor stays put.
  EXPECT_EQ(ensureBiffBytes(biff, 2).error(), Error::Malformed);
  EXPECT_EQ(cursor.position, before);
  // The string reader ends after the records it used.
  uint64_t end = 0;
  const std::string used = record(0xFD, u16(2) + '\0' + "a") + continued(S("\0b")) + record(0x0203, "rest");
  EXPECT_EQ(readString(used, 0, &end), "ab");
  // The trailing record is 8 bytes (a 4-byte header and "rest"), so the reader stopped right after
  // the CONTINUE it read from.
  EXPECT_EQ(end, used.size() - 8);
}

}  // namespace
}  // namespace ravlin

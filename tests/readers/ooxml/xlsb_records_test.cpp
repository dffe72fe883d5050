/*
 * Checks the XLSB record layer. nextXlsbRecord takes one header and payload from a ByteCursor, and
 * readXlsbWideString turns a counted UTF-16 string into UTF-8 in an arena. The tables compare ids,
 * sizes, cut flags, texts and where the cursor ends.
 */
#include "readers/ooxml/xlsb_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ravlin {
namespace {

struct Walked {
  std::vector<uint16_t> ids;
  std::vector<size_t> sizes;
  bool cut = false;
};

// The cut flag stays set once any record reports it; in every case the cursor must end at the end
// of the bytes, even when a header or payload is cut.
Walked walk(const std::vector<uint8_t>& bytes) {
  Walked w;
  ByteCursor cursor(bytes);
  for (;;) {
    const XlsbRecord r = nextXlsbRecord(cursor);
    w.cut = w.cut || r.cut;
    if (!r.present) break;
    w.ids.push_back(r.id);
    w.sizes.push_back(r.payload.size());
  }
  EXPECT_TRUE(cursor.atEnd());
  return w;
}

TEST(XlsbRecords, Headers) {
  // Id 5 with a size of 0xFF, 0x7F at seven bits per byte: 127 + 127 * 128 = 16383, followed by
  // exactly that many bytes.
  std::vector<uint8_t> big(3 + 16383, 0);
  big[0] = 0x05;
  big[1] = 0xFF;
  big[2] = 0x7F;
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> ids;
    std::vector<size_t> sizes;
    bool cut;  // the stream breaks off
  } cases[] = {
      {"empty", {}, {}, {}, false},
      {"two-byte id", {0x81, 0x01, 0x00}, {129}, {0}, false},
      {"second id byte's high bit ignored", {0x81, 0x81, 0x00}, {129}, {0}, false},
      {"two records", {0x00, 0x01, 0xAA, 0x9C, 0x01, 0x02, 0x01, 0x02}, {0, 156}, {1, 2}, false},
      {"size of two bytes", big, {5}, {16383}, false},
      {"payload cut to what is left", {0x07, 0x0A, 1, 2, 3}, {7}, {3}, true},
      {"header cut in the id", {0x81}, {}, {}, true},
      {"header cut in the size", {0x01, 0x80}, {}, {}, true},
      {"fourth size byte continues", {0x01, 0x80, 0x80, 0x80, 0x80, 0x00}, {}, {}, true},
      {"four size bytes", {0x01, 0x81, 0x80, 0x80, 0x00, 0xEE}, {1}, {1}, false},
  };
  // High bits chain bytes, as 0x9C, 0x01 gives id 28 + 128 = 156; a fourth size byte with its high
  // bit set makes the stream cut.
  for (const auto& c : cases) {
    const Walked w = walk(c.bytes);
    EXPECT_EQ(w.ids, c.ids) << c.what;
    EXPECT_EQ(w.sizes, c.sizes) << c.what;
    EXPECT_EQ(w.cut, c.cut) << c.what;
  }
}

// The layout is a little-endian 32-bit count of UTF-16 units, then each unit low byte first, then
// `extra` bytes the reader must leave unread.
std::vector<uint8_t> wideBytes(uint32_t count, std::u16string units, size_t extra = 0) {
  std::vector<uint8_t> out = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                              static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
  for (char16_t u : units) {
    out.push_back(static_cast<uint8_t>(u));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  out.insert(out.end(), extra, 0xEE);
  return out;
}

TEST(XlsbRecords, WideStrings) {
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* text;  // null: Malformed
    uint64_t end;
  } cases[] = {
      {"text", wideBytes(3, u"a\u00e9\u6771", 2), "a\xC3\xA9\xE6\x9D\xB1", 10},
      {"empty", wideBytes(0, u""), "", 4},
      {"surrogate pair", wideBytes(2, u"\U0001F600"), "\xF0\x9F\x98\x80", 8},
      {"unpaired surrogate", wideBytes(1, u"\xD800"), "\xEF\xBF\xBD", 6},
      {"count past the bytes", wideBytes(3, u"ab"), nullptr, 0},
      {"huge count", wideBytes(0x80000000u, u"ab"), nullptr, 0},
      {"no count", {1, 0, 0}, nullptr, 0},
  };
  // The end is 4 count bytes plus 2 per unit, 4 + 3 * 2 = 10 in the first case; Malformed cases
  // leave the cursor at 0.
  for (const auto& c : cases) {
    Arena arena;
    ByteCursor cursor(c.bytes);
    Result<std::string_view> text = readXlsbWideString(cursor, arena);
    if (c.text == nullptr) {
      EXPECT_EQ(text.error(), Error::Malformed) << c.what;
    } else {
      ASSERT_TRUE(text.ok()) << c.what;
      EXPECT_EQ(*text, c.text) << c.what;
    }
    EXPECT_EQ(cursor.position, c.end) << c.what;
  }
}

}  // namespace
}  // namespace ravlin

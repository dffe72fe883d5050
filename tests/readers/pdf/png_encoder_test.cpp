/*
 * Checks encodePng and writePngChunk by taking their output apart: chunks() walks the PNG
 * signature and each chunk's length, type, data and CRC, and inflateAll decompresses IDAT with
 * zlib. One test pins a 1x1 gray image byte for byte. Another round-trips several sizes, including
 * empty images and one needing two stored deflate blocks, and checks the IDAT length those blocks
 * imply.
 */
#include "readers/pdf/png_encoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace ravlin {
namespace {

// Reads four bytes at `at` as a big-endian unsigned number, the byte order of PNG lengths, CRCs
// and IHDR fields.
uint32_t be32(std::string_view s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 | static_cast<uint8_t>(s[at + 3]);
}

struct Chunk {
  std::string type;
  std::string data;
};

// Splits a PNG file into its chunks, checking every CRC on the way.
std::vector<Chunk> chunks(std::string_view png) {
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  std::vector<Chunk> out;
  for (size_t at = 8; at < png.size();) {
    // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC over type and data,
    // hence the step of 12 plus length.
    const uint32_t length = be32(png, at);
    Chunk c{std::string(png.substr(at + 4, 4)), std::string(png.substr(at + 8, length))};
    const std::string typed = c.type + c.data;
    const auto crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
    EXPECT_EQ(be32(png, at + 8 + length), crc) << c.type;
    out.push_back(c);
    at += 12 + length;
  }
  return out;
}

std::string inflateAll(const std::string& zlibStream, size_t expected) {
  // The spare byte lets an output one byte longer still fit and show up as a mismatch rather than
  // a buffer error.
  std::string out(expected + 1, '\0');
  uLongf size = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                       reinterpret_cast<const Bytef*>(zlibStream.data()), static_cast<uLong>(zlibStream.size())),
            Z_OK);
  out.resize(size);
  return out;
}

TEST(PngEncoder, OneGrayPixelByteForByte) {
  Arena arena;
  const std::string_view png = *encodePng(arena, 1, 1, 1, "\x80");
  const std::vector<Chunk> c = chunks(png);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].type, "IHDR");
  // Width 1, height 1, bit depth 8, color type 0 (gray), then compression, filter and interlace
  // methods, all 0.
  EXPECT_EQ(c[0].data, std::string("\0\0\0\1\0\0\0\1\x08\0\0\0\0", 13));
  EXPECT_EQ(c[1].type, "IDAT");
  const uLong adler = adler32(1, reinterpret_cast<const Bytef*>("\0\x80"), 2);
  // zlib header 78 01, then one final stored block (01) whose LEN 0002 and NLEN FFFD are
  // little-endian, then filter byte 0 and the pixel; the Adler-32 of those two bytes follows,
  // big-endian.
  std::string expected("\x78\x01\x01\x02\x00\xfd\xff\x00\x80", 9);
  for (int shift = 24; shift >= 0; shift -= 8) expected += static_cast<char>(adler >> shift);
  EXPECT_EQ(c[1].data, expected);
  EXPECT_EQ(c[2].type, "IEND");
  EXPECT_TRUE(c[2].data.empty());
}

TEST(PngEncoder, ImagesRoundTripThroughZlib) {
  struct Case {
    uint32_t width, height, channels;
  };
  // 70,000 scanline bytes need two stored blocks; the empty image one.
  const Case cases[] = {{233, 100, 3}, {1, 1, 3}, {70000 - 1, 1, 1}, {65534, 1, 1}, {0, 0, 3}, {0, 5, 1}};
  for (const Case& k : cases) {
    std::string pixels(static_cast<size_t>(k.width) * k.height * k.channels, '\0');
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(i * 7 + i / 13);
    Arena arena;
    const std::string_view png = *encodePng(arena, k.width, k.height, k.channels, pixels);
    const std::vector<Chunk> c = chunks(png);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(be32(c[0].data, 0), k.width);
    EXPECT_EQ(be32(c[0].data, 4), k.height);
    // Byte 9 of IHDR is the color type: 2 for three channels (RGB), 0 for one (gray).
    EXPECT_EQ(c[0].data[9], k.channels == 3 ? 2 : 0);
    std::string scanlines;
    for (uint32_t r = 0; r < k.height; ++r) {
      // Every row starts with filter byte 0, followed by its width * channels pixel bytes.
      scanlines += '\0';
      scanlines += pixels.substr(static_cast<size_t>(r) * k.width * k.channels, k.width * k.channels);
    }
    EXPECT_EQ(inflateAll(c[1].data, scanlines.size()), scanlines) << k.width << "x" << k.height;
    // One stored block per 65535 bytes, rounded up, and one even for no data. Each block adds a
    // 5-byte header to the 2-byte zlib header and the 4-byte Adler-32, so 70000 bytes give 2 +
    // 70000 + 10 + 4 = 70016.
    const size_t blocks = std::max<size_t>(1, (scanlines.size() + 65534) / 65535);
    EXPECT_EQ(c[1].data.size(), 2 + scanlines.size() + 5 * blocks + 4);
    if (scanlines.size() == 70000) {
      EXPECT_EQ(c[1].data.substr(2, 5), std::string("\x00\xff\xff\x00\x00", 5));  // not final, LEN 65535
    }
  }
}

TEST(PngEncoder, ChunkWriter) {
  Arena arena;
  ByteBuffer out(&arena);
  ASSERT_TRUE(writePngChunk(out, "tEXt", "a=b").ok());
  // The signature is prepended so chunks() can parse a chunk written on its own.
  const std::vector<Chunk> c = chunks(std::string("\x89PNG\r\n\x1a\n", 8) + std::string(out.view()));
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].type, "tEXt");
  EXPECT_EQ(c[0].data, "a=b");
}

}  // namespace
}  // namespace ravlin

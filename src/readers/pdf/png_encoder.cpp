// The file is sized exactly before anything is written, and the zlib
// stream is written straight into its IDAT chunk: no second copy of the
// image exists at any time.
#include "readers/pdf/png_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "core/check.h"
#include "core/checked.h"

namespace ravlin {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint64_t kMaxChunkData = 0x7fffffff;
constexpr uint64_t kMaxStoredBlock = 65535;

void putU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// zlib's checksums take 32-bit lengths; an image may be longer.
template <uLong (*Update)(uLong, const Bytef*, uInt)>
uint32_t checksum(uint32_t value, const uint8_t* p, uint64_t n) {
  while (n > 0) {
    const auto step = static_cast<uInt>(std::min<uint64_t>(n, 1u << 30));
    value = static_cast<uint32_t>(Update(value, p, step));
    p += step;
    n -= step;
  }
  return value;
}
uint32_t crcOf(uint32_t crc, const uint8_t* p, uint64_t n) { return checksum<crc32>(crc, p, n); }

// Writes the zlib stream as the data of consecutive IDAT chunks, closing
// one and opening the next every kMaxChunkData bytes.
class IdatWriter {
 public:
  IdatWriter(uint8_t* out, uint64_t streamSize) : out_(out), left_(streamSize) {}

  void put(const uint8_t* p, uint64_t n) {
    while (n > 0) {
      if (chunkLeft_ == 0) open();
      const uint64_t step = std::min(n, chunkLeft_);
      std::memcpy(out_ + pos_, p, step);
      crc_ = crcOf(crc_, p, step);
      pos_ += step;
      p += step;
      n -= step;
      chunkLeft_ -= step;
      if (chunkLeft_ == 0) close();
    }
  }
  uint64_t end() const { return pos_; }

 private:
  void open() {
    const uint64_t size = std::min(left_, kMaxChunkData);
    putU32(out_ + pos_, static_cast<uint32_t>(size));
    std::memcpy(out_ + pos_ + 4, "IDAT", 4);
    crc_ = crcOf(static_cast<uint32_t>(crc32(0, nullptr, 0)), out_ + pos_ + 4, 4);
    pos_ += 8;
    chunkLeft_ = size;
    left_ -= size;
  }
  void close() {
    putU32(out_ + pos_, crc_);
    pos_ += 4;
  }

  uint8_t* out_;
  uint64_t pos_ = 0;
  uint64_t left_;
  uint64_t chunkLeft_ = 0;
  uint32_t crc_ = 0;
};

// Stored DEFLATE blocks over the scanlines, inside the zlib frame.
class StoredDeflate {
 public:
  StoredDeflate(IdatWriter& w, uint64_t rawSize) : w_(w), rawLeft_(rawSize) {}

  void raw(const uint8_t* p, uint64_t n) {
    while (n > 0) {
      if (blockLeft_ == 0) openBlock();
      const uint64_t step = std::min(n, blockLeft_);
      w_.put(p, step);
      adler_ = checksum<adler32>(adler_, p, step);
      p += step;
      n -= step;
      blockLeft_ -= step;
    }
  }
  // An empty image still needs its one (empty, final) block.
  void finish() {
    if (!opened_) openBlock();
    uint8_t tail[4];
    putU32(tail, adler_);
    w_.put(tail, 4);
  }

 private:
  void openBlock() {
    const uint64_t size = std::min(rawLeft_, kMaxStoredBlock);
    rawLeft_ -= size;
    const auto len = static_cast<uint16_t>(size);
    const auto nlen = static_cast<uint16_t>(~len);
    const uint8_t header[5] = {static_cast<uint8_t>(rawLeft_ == 0 ? 1 : 0), static_cast<uint8_t>(len),
                               static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(nlen),
                               static_cast<uint8_t>(nlen >> 8)};
    w_.put(header, 5);
    blockLeft_ = size;
    opened_ = true;
  }

  IdatWriter& w_;
  uint64_t rawLeft_;
  uint64_t blockLeft_ = 0;
  uint32_t adler_ = 1;
  bool opened_ = false;
};

// Where the parts of the file go, from the image's dimensions alone.
struct PngLayout {
  uint64_t rowBytes = 0;    // width * channels
  uint64_t pixelBytes = 0;  // rowBytes * height
  uint64_t rawSize = 0;     // the scanlines with their filter bytes
  uint64_t streamSize = 0;  // the zlib stream of stored blocks
  uint64_t chunks = 0;      // IDAT chunks
  uint64_t total = 0;
};

std::optional<PngLayout> pngLayout(uint32_t width, uint32_t height, uint32_t channels) {
  PngLayout l;
  // Rows of width * channels bytes after a filter byte each; none of these
  // products can pass 64 bits from 32-bit factors but the last two could,
  // so all are checked alike.
  if (!tryMul<uint64_t>(width, channels, &l.rowBytes) || !tryMul<uint64_t>(l.rowBytes, height, &l.pixelBytes) ||
      !tryMul<uint64_t>(l.rowBytes + 1, height, &l.rawSize)) {
    return std::nullopt;
  }
  const uint64_t blocks = std::max<uint64_t>(1, (l.rawSize + kMaxStoredBlock - 1) / kMaxStoredBlock);
  l.streamSize = 2 + l.rawSize + 5 * blocks + 4;
  l.chunks = (l.streamSize + kMaxChunkData - 1) / kMaxChunkData;
  l.total = sizeof kSignature + (12 + 13) + l.streamSize + 12 * l.chunks + 12;
  return l;
}

}  // namespace

std::optional<uint64_t> pngFileSize(uint32_t width, uint32_t height, uint32_t channels) {
  const std::optional<PngLayout> layout = pngLayout(width, height, channels);
  if (!layout) return std::nullopt;
  return layout->total;
}

Status writePngChunk(ByteBuffer& out, std::string_view type, std::string_view data) {
  RV_CHECK(type.size() == 4 && data.size() <= kMaxChunkData);
  RV_TRY(out.reserve(out.size() + 12 + data.size()));
  uint8_t head[8];
  putU32(head, static_cast<uint32_t>(data.size()));
  std::memcpy(head + 4, type.data(), 4);
  uint32_t crc = crcOf(static_cast<uint32_t>(crc32(0, nullptr, 0)), head + 4, 4);
  crc = crcOf(crc, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  uint8_t tail[4];
  putU32(tail, crc);
  RV_TRY(out.append(reinterpret_cast<const char*>(head), 8));
  RV_TRY(out.append(data));
  return out.append(reinterpret_cast<const char*>(tail), 4);
}

Result<std::string_view> encodePng(Arena& arena, uint32_t width, uint32_t height, uint32_t channels,
                                   std::string_view pixels) {
  RV_CHECK(channels == 1 || channels == 3);
  const std::optional<PngLayout> layout = pngLayout(width, height, channels);
  if (!layout || layout->total > SIZE_MAX) return Error::OutOfMemory;
  RV_CHECK(pixels.size() == layout->pixelBytes);
  const uint64_t rowBytes = layout->rowBytes, rawSize = layout->rawSize;
  const uint64_t streamSize = layout->streamSize, chunks = layout->chunks, total = layout->total;

  ByteBuffer out(&arena);
  RV_TRY(out.reserve(static_cast<size_t>(total)));
  RV_TRY(out.append(reinterpret_cast<const char*>(kSignature), sizeof kSignature));
  uint8_t ihdr[13];
  putU32(ihdr, width);
  putU32(ihdr + 4, height);
  ihdr[8] = 8;
  ihdr[9] = channels == 3 ? 2 : 0;
  ihdr[10] = ihdr[11] = ihdr[12] = 0;
  RV_TRY(writePngChunk(out, "IHDR", std::string_view(reinterpret_cast<const char*>(ihdr), sizeof ihdr)));

  IdatWriter idat(reinterpret_cast<uint8_t*>(out.data() + out.size()), streamSize);
  const uint8_t zlibHeader[2] = {0x78, 0x01};
  idat.put(zlibHeader, 2);
  StoredDeflate deflate(idat, rawSize);
  const auto* px = reinterpret_cast<const uint8_t*>(pixels.data());
  const uint8_t none = 0;
  for (uint64_t r = 0; r < height; ++r) {
    deflate.raw(&none, 1);
    deflate.raw(px + r * rowBytes, rowBytes);
  }
  deflate.finish();
  RV_CHECK(idat.end() == streamSize + 12 * chunks);
  out.commit(static_cast<size_t>(idat.end()));
  RV_TRY(writePngChunk(out, "IEND", {}));
  RV_CHECK(out.size() == total);
  return out.view();
}

}  // namespace ravlin

// A little-endian read position over a byte range, for the record readers of
// binary formats (XLSB, and the BIFF, PowerPoint and Word streams).
// Reads never pass the end: a read that does not fit fails and leaves the
// position where it was, so that a short record can be told from a full one
// and no caller needs its own bounds arithmetic.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

namespace ravlin {

struct ByteCursor {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t position = 0;  // at most size

  ByteCursor() = default;
  explicit ByteCursor(std::span<const uint8_t> bytes) : data(bytes.data()), size(bytes.size()) {}

  uint64_t remaining() const { return size - position; }
  bool atEnd() const { return position >= size; }

  // Moves past `count` bytes; false (nothing moved) when fewer remain.
  bool skip(uint64_t count) {
    if (count > remaining()) return false;
    position += count;
    return true;
  }

  // The next `count` bytes as a view, moving past them; false when fewer
  // remain.
  bool take(uint64_t count, std::span<const uint8_t>* out) {
    if (count > remaining()) return false;
    *out = std::span<const uint8_t>(data + position, static_cast<size_t>(count));
    position += count;
    return true;
  }

  bool readU8(uint8_t* out) { return readLittle(out); }
  bool readU16(uint16_t* out) { return readLittle(out); }
  bool readU32(uint32_t* out) { return readLittle(out); }
  bool readU64(uint64_t* out) { return readLittle(out); }
  // An IEEE 754 binary64 stored little-endian.
  bool readF64(double* out) {
    uint64_t bits;
    if (!readU64(&bits)) return false;
    std::memcpy(out, &bits, sizeof bits);
    return true;
  }

 private:
  template <class T>
  bool readLittle(T* out) {
    if (remaining() < sizeof(T)) return false;
    const uint8_t* p = data + position;
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value | (static_cast<T>(p[i]) << (8 * i)));
    *out = value;
    position += sizeof(T);
    return true;
  }
};

// Little-endian values at `offset` of a payload the caller has measured
// (offset + width within the span).
inline uint16_t loadU16(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}
inline uint32_t loadU32(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<uint32_t>(bytes[offset + 2]) << 16) | (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}
inline double loadF64(std::span<const uint8_t> bytes, size_t offset) {
  const uint64_t bits = uint64_t{loadU32(bytes, offset)} | (uint64_t{loadU32(bytes, offset + 4)} << 32);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace ravlin

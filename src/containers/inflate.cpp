#include "containers/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace ravlin {
namespace {

enum class Outcome { Done, Malformed, OverCap, OutOfMemory };

// The output block grows geometrically and is released on every failure.
struct Output {
  Arena& arena;
  uint8_t* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;

  bool grow(size_t wanted) {
    void* moved = data == nullptr ? arena.allocate(wanted, 1) : arena.reallocate(data, capacity, wanted, 1);
    if (moved == nullptr) return false;
    data = static_cast<uint8_t*>(moved);
    capacity = wanted;
    return true;
  }
  void release() {
    if (data != nullptr) arena.releaseBlock(data, capacity);
    data = nullptr;
    size = capacity = 0;
  }
};

Outcome run(Output& out, std::span<const uint8_t> input, int windowBits, uint64_t cap, uint64_t sizeHint) {
  z_stream z{};
  if (inflateInit2(&z, windowBits) != Z_OK) return Outcome::OutOfMemory;
  // One byte past the cap tells an over-long stream from one that fills it.
  const uint64_t limit = cap == UINT64_MAX ? UINT64_MAX : cap + 1;
  uint64_t first = sizeHint != 0 ? sizeHint + 1 : std::max<uint64_t>(uint64_t{input.size()} * 4, 4096);
  first = std::min({first, limit, uint64_t{SIZE_MAX / 2}});
  if (out.capacity < first && !out.grow(static_cast<size_t>(std::max<uint64_t>(first, 1)))) {
    inflateEnd(&z);
    return Outcome::OutOfMemory;
  }
  const uint8_t* next = input.data();
  size_t left = input.size();
  Outcome outcome = Outcome::Malformed;
  for (;;) {
    if (z.avail_in == 0 && left > 0) {
      z.next_in = const_cast<Bytef*>(next);
      z.avail_in = static_cast<uInt>(std::min<size_t>(left, UINT_MAX));
      next += z.avail_in;
      left -= z.avail_in;
    }
    if (out.size == out.capacity) {
      if (out.size >= limit) {
        outcome = Outcome::OverCap;
        break;
      }
      uint64_t wanted = std::min<uint64_t>(limit, uint64_t{out.capacity} * 2);
      if (wanted > SIZE_MAX / 2 || !out.grow(static_cast<size_t>(wanted))) {
        outcome = Outcome::OutOfMemory;
        break;
      }
    }
    z.next_out = out.data + out.size;
    z.avail_out = static_cast<uInt>(std::min<size_t>(out.capacity - out.size, UINT_MAX));
    const uInt before = z.avail_out;
    const uInt inBefore = z.avail_in;
    const int rc = inflate(&z, Z_NO_FLUSH);
    out.size += before - z.avail_out;
    if (rc == Z_STREAM_END) {
      outcome = out.size > cap ? Outcome::OverCap : Outcome::Done;
      break;
    }
    if (rc == Z_MEM_ERROR) {
      outcome = Outcome::OutOfMemory;
      break;
    }
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) {
      outcome = Outcome::Malformed;
      break;
    }
    if (out.size > cap) {
      outcome = Outcome::OverCap;
      break;
    }
    // No progress with all input consumed: the stream ends early.
    if (z.avail_in == 0 && left == 0 && before == z.avail_out && inBefore == 0) break;
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && left == 0) break;
  }
  inflateEnd(&z);
  return outcome;
}

// RFC 1950: method 8, a window of at most 32 KiB, and a check that makes the
// first two bytes a multiple of 31. Anything else is taken as raw DEFLATE.
bool hasZlibHeader(std::span<const uint8_t> input) {
  if (input.size() < 2) return false;
  const unsigned cmf = input[0], flg = input[1];
  return (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0 && (flg & 0x20) == 0;
}

}  // namespace

Result<std::span<uint8_t>> inflateBounded(Arena& arena, std::span<const uint8_t> input, InflateFraming framing,
                                          uint64_t cap, uint64_t sizeHint) {
  Output out{arena};
  const bool zlib = framing == InflateFraming::ZlibOrRaw && hasZlibHeader(input);
  Outcome outcome = run(out, input, zlib ? 15 : -15, cap, sizeHint);
  switch (outcome) {
    case Outcome::Done:
      if (out.size == 0) {
        out.release();
        return std::span<uint8_t>{};
      }
      return std::span<uint8_t>{out.data, out.size};
    case Outcome::OverCap:
      out.release();
      return Error::LimitExceeded;
    case Outcome::OutOfMemory:
      out.release();
      return Error::OutOfMemory;
    case Outcome::Malformed:
      break;
  }
  out.release();
  return Error::Malformed;
}

}  // namespace ravlin

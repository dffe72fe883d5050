// Two decoders behind one contract. ISA-L decodes document XML about 1.6
// times as fast as zlib, but its state is 87 KB, a fresh mapping on every
// call, which costs more than it saves below about 128 KB of output: parts
// expected to be smaller go to zlib. Both stream into an output block that
// grows up to one byte past the cap, so a lying declared size costs neither
// a second pass nor more memory than the cap allows, and both give the same
// bytes and the same outcome for every input the tests and the differential
// fuzz target have put to them.
#include "containers/inflate.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <climits>

#include "containers/inflate_decoders.h"

namespace ravlin {
namespace {

enum class Outcome { Done, Malformed, OverCap, OutOfMemory };

// Output expected from here on goes to ISA-L.
constexpr uint64_t kIsalFromBytes = 128 * 1024;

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

// One byte past the cap tells an over-long stream from one that fills it.
uint64_t readLimit(uint64_t cap) { return cap == UINT64_MAX ? UINT64_MAX : cap + 1; }

// What the output is expected to need: the declared size, else a guess from
// the input (document text deflates about four to one).
uint64_t expectedOutput(std::span<const uint8_t> input, uint64_t sizeHint) {
  return sizeHint != 0 ? sizeHint : std::max<uint64_t>(uint64_t{input.size()} * 4, 4096);
}

bool startOutput(Output& out, std::span<const uint8_t> input, uint64_t cap, uint64_t sizeHint) {
  const uint64_t first = std::min({expectedOutput(input, sizeHint) + 1, readLimit(cap), uint64_t{SIZE_MAX / 2}});
  return out.grow(static_cast<size_t>(std::max<uint64_t>(first, 1)));
}

// Room for more output: doubled, up to the read limit. OverCap once the
// output has reached the limit.
Outcome makeRoom(Output& out, uint64_t cap) {
  const uint64_t limit = readLimit(cap);
  if (out.size >= limit) return Outcome::OverCap;
  const uint64_t wanted = std::min<uint64_t>(limit, uint64_t{out.capacity} * 2);
  if (wanted > SIZE_MAX / 2 || !out.grow(static_cast<size_t>(wanted))) return Outcome::OutOfMemory;
  return Outcome::Done;
}

Outcome runZlib(Output& out, std::span<const uint8_t> input, bool zlibFraming, uint64_t cap) {
  z_stream z{};
  if (inflateInit2(&z, zlibFraming ? 15 : -15) != Z_OK) return Outcome::OutOfMemory;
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
      const Outcome room = makeRoom(out, cap);
      if (room != Outcome::Done) {
        outcome = room;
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
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) break;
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

Outcome runIsal(Output& out, std::span<const uint8_t> input, bool zlibFraming, uint64_t cap) {
  auto* s = static_cast<inflate_state*>(out.arena.allocate(sizeof(inflate_state), 16));
  if (s == nullptr) return Outcome::OutOfMemory;
  isal_inflate_init(s);
  // ISAL_ZLIB reads the header and checks the Adler-32 trailer, as zlib
  // does; both keep a 32 KiB window whatever the header announces.
  s->crc_flag = zlibFraming ? ISAL_ZLIB : ISAL_DEFLATE;
  const uint8_t* next = input.data();
  size_t left = input.size();
  Outcome outcome = Outcome::Malformed;
  for (;;) {
    if (s->avail_in == 0 && left > 0) {
      s->next_in = const_cast<uint8_t*>(next);
      s->avail_in = static_cast<uint32_t>(std::min<size_t>(left, UINT32_MAX));
      next += s->avail_in;
      left -= s->avail_in;
    }
    if (out.size == out.capacity) {
      const Outcome room = makeRoom(out, cap);
      if (room != Outcome::Done) {
        outcome = room;
        break;
      }
    }
    s->next_out = out.data + out.size;
    s->avail_out = static_cast<uint32_t>(std::min<size_t>(out.capacity - out.size, UINT32_MAX));
    const uint32_t before = s->avail_out;
    const int rc = isal_inflate(s);
    out.size += before - s->avail_out;
    if (rc != ISAL_DECOMP_OK) break;
    if (s->block_state == ISAL_BLOCK_FINISH) {
      outcome = out.size > cap ? Outcome::OverCap : Outcome::Done;
      break;
    }
    if (out.size > cap) {
      outcome = Outcome::OverCap;
      break;
    }
    // Room left and nothing more to read: the stream ends early. (With the
    // output full, ISA-L may hold the rest of the input itself.)
    if (s->avail_out != 0 && s->avail_in == 0 && left == 0) break;
  }
  out.arena.releaseBlock(s, sizeof(inflate_state));
  return outcome;
}

// RFC 1950: method 8, a window of at most 32 KiB, no preset dictionary, and
// a check that makes the first two bytes a multiple of 31. Anything else is
// taken as raw DEFLATE.
bool hasZlibHeader(std::span<const uint8_t> input) {
  if (input.size() < 2) return false;
  const unsigned cmf = input[0], flg = input[1];
  return (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0 && (flg & 0x20) == 0;
}

}  // namespace

Result<std::span<uint8_t>> inflateBoundedWith(InflateDecoder decoder, Arena& arena, std::span<const uint8_t> input,
                                              InflateFraming framing, uint64_t cap, uint64_t sizeHint) {
  if (decoder == InflateDecoder::automatic) {
    const uint64_t expected = std::min(expectedOutput(input, sizeHint), cap);
    decoder = expected >= kIsalFromBytes ? InflateDecoder::isal : InflateDecoder::zlib;
  }
  Output out{arena};
  if (!startOutput(out, input, cap, sizeHint)) return Error::OutOfMemory;
  const bool zlibFraming = framing == InflateFraming::ZlibOrRaw && hasZlibHeader(input);
  const Outcome outcome = decoder == InflateDecoder::isal ? runIsal(out, input, zlibFraming, cap)
                                                          : runZlib(out, input, zlibFraming, cap);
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

Result<std::span<uint8_t>> inflateBounded(Arena& arena, std::span<const uint8_t> input, InflateFraming framing,
                                          uint64_t cap, uint64_t sizeHint) {
  return inflateBoundedWith(InflateDecoder::automatic, arena, input, framing, cap, sizeHint);
}

}  // namespace ravlin

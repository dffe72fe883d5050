// libdeflate decodes, zlib stands beside it as the reference the tests and
// the differential fuzz target hold it to.
//
// libdeflate decodes whole buffers: a block of the expected size (the
// declared size, else four times the input), then eight times that up to
// the cap for as long as the output does not fit, decoding again from the
// start each time. That happens only when a declared size lies or a PDF
// stream gives none: on 100 MB of document XML deflated twenty to one, with
// no size given, it takes 1.2 times one pass. It was the fastest of the three measured on document
// XML at every size, with the output fresh as a reader gets it: 4 KB parts
// 4.1 us (zlib 6.0, ISA-L 17 for its 87 KB state), 512 KB 172 us (zlib 380,
// ISA-L 220), 100 MB 1.5 GB/s (zlib 1.0, ISA-L 1.6). ISA-L also accepted
// streams with invalid Huffman codes that zlib refuses.
//
// On every stream zlib decodes, libdeflate gives the same bytes and the
// same outcome under any cap. On damaged streams both refuse, except where
// libdeflate is the more lenient (it lets a code-length repeat run past the
// end, as the fuzz target found), and a stream damaged right where it would
// pass the cap may be the limit for one and malformed for the other.
#include "containers/inflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>

#include "containers/inflate_decoders.h"

namespace ravlin {
namespace {

// Continue: libdeflate reached its pass limit; zlib goes on from the start.
enum class Outcome { Done, Malformed, OverCap, OutOfMemory, Continue };

// How far a stream bounded against its own input may run ahead of it.
struct RunningRatio {
  uint64_t ratio = 0;  // 0: no running bound
  uint64_t slack = 0;
  bool hit = false;    // set when the running bound stopped the stream
};

// The output block, released on every failure.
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

// What the output is expected to need: the declared size, else a guess from
// the input (document text deflates about four to one).
uint64_t expectedOutput(std::span<const uint8_t> input, uint64_t sizeHint) {
  return sizeHint != 0 ? sizeHint : std::max<uint64_t>(uint64_t{input.size()} * 4, 4096);
}

// A block of exactly `cap` bytes tells output past the cap (it does not
// fit) from damage after exactly `cap` bytes (BAD_DATA).
// With `passLimit` below the cap, a stream that needs more room than that
// is left to the streaming decoder (Continue).
Outcome runLibdeflate(Output& out, std::span<const uint8_t> input, bool zlibFraming, uint64_t cap,
                      uint64_t sizeHint, uint64_t passLimit = UINT64_MAX) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (d == nullptr) return Outcome::OutOfMemory;
  uint64_t room = std::min(expectedOutput(input, sizeHint), cap);
  Outcome outcome = Outcome::Malformed;
  for (;;) {
    // A fresh block: what a failed pass wrote is not worth copying.
    out.release();
    if (room > SIZE_MAX / 2 || !out.grow(static_cast<size_t>(std::max<uint64_t>(room, 1)))) {
      outcome = Outcome::OutOfMemory;
      break;
    }
    size_t used = 0, written = 0;
    const auto fit = static_cast<size_t>(room);
    const libdeflate_result rc =
        zlibFraming ? libdeflate_zlib_decompress_ex(d, input.data(), input.size(), out.data, fit, &used, &written)
                    : libdeflate_deflate_decompress_ex(d, input.data(), input.size(), out.data, fit, &used, &written);
    if (rc == LIBDEFLATE_SUCCESS) {
      out.size = written;
      outcome = Outcome::Done;
      break;
    }
    if (rc != LIBDEFLATE_INSUFFICIENT_SPACE) break;
    if (room >= cap) {
      outcome = Outcome::OverCap;
      break;
    }
    if (room >= passLimit) {
      out.release();
      outcome = Outcome::Continue;
      break;
    }
    // Eight times the room: the passes that fall short cost at most a
    // seventh of the last one.
    room = room > cap / 8 ? cap : std::min(cap, std::max<uint64_t>(room * 8, 4096));
    room = std::min(room, std::max(passLimit, uint64_t{1}));
  }
  libdeflate_free_decompressor(d);
  return outcome;
}

// Streams into a block that grows up to one byte past the cap: that byte
// tells an over-long stream from one that fills the cap.
// With a running ratio, each call gets at most a mebibyte of room, so that
// the output is held to the input consumed so far as it goes.
Outcome runZlib(Output& out, std::span<const uint8_t> input, bool zlibFraming, uint64_t cap, uint64_t sizeHint,
                RunningRatio* running = nullptr) {
  const bool bounded = running != nullptr && running->ratio != 0;
  constexpr size_t kStep = size_t{1} << 20;
  const uint64_t limit = cap == UINT64_MAX ? UINT64_MAX : cap + 1;
  const uint64_t first = std::min({expectedOutput(input, sizeHint) + 1, limit, uint64_t{SIZE_MAX / 2}});
  if (!out.grow(static_cast<size_t>(std::max<uint64_t>(first, 1)))) return Outcome::OutOfMemory;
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
      if (out.size >= limit) {
        outcome = Outcome::OverCap;
        break;
      }
      const uint64_t wanted = std::min<uint64_t>(limit, uint64_t{out.capacity} * 2);
      if (wanted > SIZE_MAX / 2 || !out.grow(static_cast<size_t>(wanted))) {
        outcome = Outcome::OutOfMemory;
        break;
      }
    }
    z.next_out = out.data + out.size;
    z.avail_out = static_cast<uInt>(std::min<size_t>(out.capacity - out.size, bounded ? kStep : UINT_MAX));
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
    if (bounded && out.size > running->slack) {
      const uint64_t consumed = input.size() - left - z.avail_in;
      if (out.size - running->slack > consumed * running->ratio) {
        running->hit = true;
        outcome = Outcome::OverCap;
        break;
      }
    }
    // No progress with all input consumed: the stream ends early.
    if (z.avail_in == 0 && left == 0 && before == z.avail_out && inBefore == 0) break;
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && left == 0) break;
  }
  inflateEnd(&z);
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

namespace {

Result<std::span<uint8_t>> inflateRunning(InflateDecoder decoder, Arena& arena, std::span<const uint8_t> input,
                                          InflateFraming framing, uint64_t cap, uint64_t sizeHint,
                                          RunningRatio* running) {
  Output out{arena};
  const bool zlibFraming = framing == InflateFraming::ZlibOrRaw && hasZlibHeader(input);
  Outcome outcome = Outcome::Continue;
  if (decoder == InflateDecoder::libdeflate) {
    const uint64_t passLimit = running != nullptr && running->ratio != 0 ? running->slack : UINT64_MAX;
    outcome = runLibdeflate(out, input, zlibFraming, cap, sizeHint, passLimit);
  }
  if (outcome == Outcome::Continue) outcome = runZlib(out, input, zlibFraming, cap, sizeHint, running);
  switch (outcome) {
    case Outcome::Done:
      if (out.size == 0) {
        out.release();
        return std::span<uint8_t>{};
      }
      // A declared size or a guess above the truth leaves the block too
      // large: give the rest back (a large block shrinks in place).
      if (out.capacity - out.size > Arena::kLargeThreshold) {
        void* shrunk = arena.reallocate(out.data, out.capacity, out.size, 1);
        if (shrunk != nullptr) {
          out.data = static_cast<uint8_t*>(shrunk);
          out.capacity = out.size;
        }
      }
      return std::span<uint8_t>{out.data, out.size};
    case Outcome::OverCap:
      out.release();
      return Error::LimitExceeded;
    case Outcome::OutOfMemory:
      out.release();
      return Error::OutOfMemory;
    case Outcome::Malformed:
    case Outcome::Continue:
      break;
  }
  out.release();
  return Error::Malformed;
}

}  // namespace

Result<std::span<uint8_t>> inflateBoundedWith(InflateDecoder decoder, Arena& arena, std::span<const uint8_t> input,
                                              InflateFraming framing, uint64_t cap, uint64_t sizeHint) {
  return inflateRunning(decoder, arena, input, framing, cap, sizeHint, nullptr);
}

Result<std::span<uint8_t>> inflateAgainstInput(Arena& arena, std::span<const uint8_t> input, InflateFraming framing,
                                               uint64_t cap, uint32_t ratio, uint64_t slack, bool* ratioHit) {
  RunningRatio running{ratio, slack, false};
  Result<std::span<uint8_t>> out =
      inflateRunning(InflateDecoder::libdeflate, arena, input, framing, cap, 0, &running);
  if (ratioHit != nullptr) *ratioHit = running.hit;
  return out;
}

Result<std::span<uint8_t>> inflateBounded(Arena& arena, std::span<const uint8_t> input, InflateFraming framing,
                                          uint64_t cap, uint64_t sizeHint) {
  return inflateBoundedWith(InflateDecoder::libdeflate, arena, input, framing, cap, sizeHint);
}

}  // namespace ravlin

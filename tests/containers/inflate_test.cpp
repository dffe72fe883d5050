/*
 * Tests bounded inflation through both decoders, libdeflate and zlib, over raw and zlib-framed
 * deflate data built here with zlib. The inputs are derived from one text: cut short, corrupted,
 * with trailing bytes, stored, or with a bad or missing Adler-32 trailer. Each runs under output
 * caps and size hints and must either decode to the text or fail with a set error. Further tests
 * hold output to a ratio of the input read so far, check that refused or oversized output blocks
 * are given back, pin two streams the decoders judge differently, and fail each allocation in
 * turn.
 */
#include "containers/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "containers/inflate_decoders.h"
#include "support/failing_allocator.h"

namespace ravlin {
namespace {

// Negative windowBits give raw deflate and positive ones a zlib header and Adler-32 trailer. The
// output is sized from deflateBound so a single Z_FINISH call completes the stream.
std::vector<uint8_t> deflateBytes(const std::string& text, int windowBits, int level = 9) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<uint8_t> out(deflateBound(&z, text.size()) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Repeats a short XML-like run whose number cycles through 97 values, so it compresses well, then
// cuts it to exactly n bytes.
std::string text(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += "<w:p><w:r><w:t>word " + std::to_string(i % 97) + "</w:t></w:r></w:p>";
  s.resize(n);
  return s;
}

TEST(Inflate, OutcomesOverFramingsAndCaps) {
  const std::string plain = text(100000);
  const auto raw = deflateBytes(plain, -15);
  const auto zlib = deflateBytes(plain, 15);
  auto truncated = raw;
  // Keeps only half the stream, so it ends before it is complete.
  truncated.resize(raw.size() / 2);
  auto corrupt = raw;
  corrupt[0] = 0xff;  // block type 3 is reserved
  auto trailing = zlib;
  // Bytes after a complete zlib stream, which the table expects to be ignored.
  trailing.insert(trailing.end(), {'e', 'n', 'd', 's', 't', 'r', 'e', 'a', 'm'});
  const auto empty = deflateBytes("", -15);
  const auto stored = deflateBytes(plain, -15, 0);
  auto badCheck = zlib;
  // Flips the low bit of the last byte, which in zlib framing belongs to the Adler-32 trailer.
  badCheck.back() ^= 1;
  // Drops the 4-byte Adler-32 trailer.
  const std::vector<uint8_t> noTrailer(zlib.begin(), zlib.end() - 4);

  struct Case {
    const char* what;
    const std::vector<uint8_t>& input;
    InflateFraming framing;
    uint64_t cap;
    uint64_t hint;
    Error expected;  // None: decodes to `plain` (or to nothing for `empty`)
  };
  // The cap cases pin the boundary: a cap equal to the output's length passes and one byte less
  // fails, whatever the hint says. Raw input is accepted where ZlibOrRaw is asked for, but zlib
  // input read as Raw is refused.
  const Case cases[] = {
      {"raw", raw, InflateFraming::Raw, UINT64_MAX, 0, Error::None},
      {"raw with the size given", raw, InflateFraming::Raw, 1 << 20, plain.size(), Error::None},
      {"a lying size hint", raw, InflateFraming::Raw, 1 << 20, 10, Error::None},
      {"zlib", zlib, InflateFraming::ZlibOrRaw, UINT64_MAX, 0, Error::None},
      {"raw data where zlib was expected", raw, InflateFraming::ZlibOrRaw, UINT64_MAX, 0, Error::None},
      {"zlib data read raw", zlib, InflateFraming::Raw, UINT64_MAX, 0, Error::Malformed},
      {"exactly at the cap", raw, InflateFraming::Raw, plain.size(), 0, Error::None},
      {"exactly at the cap, size given", raw, InflateFraming::Raw, plain.size(), plain.size(), Error::None},
      {"one byte over the cap", raw, InflateFraming::Raw, plain.size() - 1, 0, Error::LimitExceeded},
      {"a lying size hint, exactly at the cap", raw, InflateFraming::Raw, plain.size(), 10, Error::None},
      {"a lying size hint, one over", raw, InflateFraming::Raw, plain.size() - 1, 10, Error::LimitExceeded},
      {"stored blocks", stored, InflateFraming::Raw, plain.size(), 0, Error::None},
      {"a bad Adler-32", badCheck, InflateFraming::ZlibOrRaw, UINT64_MAX, 0, Error::Malformed},
      {"zlib without its trailer", noTrailer, InflateFraming::ZlibOrRaw, UINT64_MAX, 0, Error::Malformed},
      {"far over the cap", zlib, InflateFraming::ZlibOrRaw, 100, 0, Error::LimitExceeded},
      {"truncated", truncated, InflateFraming::Raw, UINT64_MAX, 0, Error::Malformed},
      {"truncated zlib", std::vector<uint8_t>(zlib.begin(), zlib.begin() + 40), InflateFraming::ZlibOrRaw,
       UINT64_MAX, 0, Error::Malformed},
      {"corrupt", corrupt, InflateFraming::Raw, UINT64_MAX, 0, Error::Malformed},
      {"trailing bytes", trailing, InflateFraming::ZlibOrRaw, UINT64_MAX, 0, Error::None},
      {"empty stream", empty, InflateFraming::Raw, 0, 0, Error::None},
      {"no bytes at all", std::vector<uint8_t>{}, InflateFraming::Raw, 10, 0, Error::Malformed},
  };
  // Every case runs through both decoders, which must agree.
  for (InflateDecoder decoder : {InflateDecoder::libdeflate, InflateDecoder::zlib}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(static_cast<int>(decoder));
      Arena arena;
      auto out = inflateBoundedWith(decoder, arena, c.input, c.framing, c.cap, c.hint);
      if (c.expected != Error::None) {
        ASSERT_FALSE(out.ok()) << c.what;
        EXPECT_EQ(out.error(), c.expected) << c.what;
        continue;
      }
      ASSERT_TRUE(out.ok()) << c.what << ": " << errorName(out.error());
      // Case holds its input by reference, so the empty case is recognised by address.
      const std::string expected = &c.input == &empty ? std::string() : plain;
      EXPECT_EQ(std::string(out->begin(), out->end()), expected) << c.what;
    }
  }
}

TEST(Inflate, BombStopsAtTheCap) {
  // 64 MiB of zeros compresses to a small input whose output far exceeds the 1 MiB cap.
  const auto bomb = deflateBytes(std::string(64 << 20, '\0'), -15);
  for (InflateDecoder decoder : {InflateDecoder::libdeflate, InflateDecoder::zlib}) {
    Arena arena;
    auto out = inflateBoundedWith(decoder, arena, bomb, InflateFraming::Raw, 1 << 20);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), Error::LimitExceeded);
    // The large output block is given back, not kept until the arena goes.
    EXPECT_LT(arena.bytesHeld(), 64u * 1024);
  }
}

TEST(Inflate, HeldToItsInputAsItGoes) {
  // Text past the slack decodes whole (libdeflate up to the slack, zlib
  // from there), at the cap and not past it; a bomb whose whole input
  // would allow 200 MiB stops after a few slacks, as the ratio's bound.
  const std::string plain = text(3 << 20);
  const auto zlib = deflateBytes(plain, 15);
  // 256 << 10 = 262144 bytes; the 3 MiB text runs well past it, so both stages named above take
  // part.
  const uint64_t slack = 256 << 10;
  for (uint64_t cap : {uint64_t{plain.size()}, UINT64_MAX}) {
    Arena arena;
    // Starts true so EXPECT_FALSE below proves the call writes it.
    bool hit = true;
    auto out = inflateAgainstInput(arena, zlib, InflateFraming::ZlibOrRaw, cap, 200, slack, &hit);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(std::string(out->begin(), out->end()), plain);
    EXPECT_FALSE(hit);
  }
  {
    Arena arena;
    bool hit = true;
    // One byte under the output's length: the cap, not the ratio, refuses it, so hit stays false.
    auto out = inflateAgainstInput(arena, zlib, InflateFraming::ZlibOrRaw, plain.size() - 1, 200, slack, &hit);
    EXPECT_EQ(out.error(), Error::LimitExceeded);
    EXPECT_FALSE(hit);
  }
  const auto bomb = deflateBytes(std::string(256 << 20, ' '), -15);
  Arena arena;
  // Starts false so EXPECT_TRUE below proves the call sets it.
  bool hit = false;
  // The cap is 200 times the whole input, which the ratio would reach only at the end. So hit
  // shows it was the ratio, checked along the way, that stopped the decode.
  auto out = inflateAgainstInput(arena, bomb, InflateFraming::Raw, bomb.size() * 200, 200, slack, &hit);
  EXPECT_EQ(out.error(), Error::LimitExceeded);
  EXPECT_TRUE(hit);
  EXPECT_LT(arena.bytesHeld(), 64u * 1024);
}

TEST(Inflate, AnySizeHintGivesTheSameResult) {
  // Exact, absent (a guess from the input), far too small (the block is
  // doubled and the stream decoded again) and far too large (the block is
  // given back down to the output).
  const std::string plain = text(3 << 20);
  const auto raw = deflateBytes(plain, -15);
  for (uint64_t hint : {uint64_t{plain.size()}, uint64_t{0}, uint64_t{1}, uint64_t{1} << 30}) {
    for (uint64_t cap : {uint64_t{plain.size()}, UINT64_MAX}) {
      Arena arena;
      auto out = inflateBounded(arena, raw, InflateFraming::Raw, cap, hint);
      ASSERT_TRUE(out.ok()) << hint;
      EXPECT_EQ(std::string(out->begin(), out->end()), plain) << hint;
      // Under 1 MiB beyond the output: the block for a 1 GiB hint must be given back down to the
      // output's size.
      EXPECT_LT(arena.bytesHeld(), plain.size() + (1 << 20)) << hint;
    }
    Arena arena;
    // One byte under the output's length fails for every hint.
    EXPECT_EQ(inflateBounded(arena, raw, InflateFraming::Raw, plain.size() - 1, hint).error(), Error::LimitExceeded);
  }
}

TEST(Inflate, SmallCapsWithLyingHints) {
  // The block grows from the hint but never past the cap.
  const std::string plain = text(3000);
  const auto raw = deflateBytes(plain, -15);
  for (InflateDecoder decoder : {InflateDecoder::libdeflate, InflateDecoder::zlib}) {
    for (uint64_t hint : {uint64_t{0}, uint64_t{1}, uint64_t{10}, uint64_t{2999}}) {
      Arena arena;
      // A cap of exactly 3000 passes with every hint, including 2999, one short.
      auto at = inflateBoundedWith(decoder, arena, raw, InflateFraming::Raw, 3000, hint);
      ASSERT_TRUE(at.ok()) << hint;
      EXPECT_EQ(at->size(), 3000u);
      EXPECT_EQ(inflateBoundedWith(decoder, arena, raw, InflateFraming::Raw, 2999, hint).error(),
                Error::LimitExceeded);
      // With a cap of 100 the decode must stop far short, even when the hint of 2999 is above the
      // cap.
      EXPECT_EQ(inflateBoundedWith(decoder, arena, raw, InflateFraming::Raw, 100, hint).error(),
                Error::LimitExceeded);
    }
  }
}

TEST(Inflate, DamagedStreamsTheDecodersReadApart) {
  // Found by the differential fuzz target. A match at the very start (its
  // distance reaches before the output): zlib finds the distance bad,
  // libdeflate first finds no room under a cap of 0; both refuse.
  const std::vector<uint8_t> farBack = {0x42, 0x4b, 0x4c, 0x4a, 0x4e, 0x24, 0x84, 0x00};
  // Code lengths whose last repeat runs past the lengths: zlib refuses the
  // stream, libdeflate decodes it.
  const std::vector<uint8_t> longRepeat = {
      0xed, 0xd1, 0x4b, 0x4e, 0xc3, 0x30, 0x10, 0x06, 0xe0, 0x3d, 0x12, 0x77, 0xb0, 0x8c, 0xd4, 0x1d, 0x75, 0x8a,
      0x50, 0x85, 0xd2, 0x24, 0x5d, 0x80, 0x2a, 0xd8, 0x21, 0x01, 0x07, 0x70, 0x93, 0x49, 0x63, 0x91, 0xd8, 0x96,
      0x6d, 0x9a, 0xe6, 0x48, 0x9c, 0x83, 0x8b, 0x91, 0x47, 0x55, 0xca, 0xdb, 0x93, 0xf3, 0xca, 0xe8, 0x94, 0x2f,
      0xe6, 0x11, 0x67, 0xa4, 0x73, 0x53, 0x28, 0xbd, 0x4b, 0xf9, 0xdb, 0xeb, 0xe6, 0xfa, 0x8e, 0x33, 0x1f, 0xa4,
      0x2e, 0x64, 0x6d, 0x34, 0xa5, 0xbc, 0x23, 0xcf, 0x21, 0xd7, 0xd9, 0xe5, 0x20, 0x02, 0x11, 0x88, 0x40, 0x04,
      0x22, 0x10, 0x81, 0xf8, 0x9f, 0x88, 0xdf, 0x4d, 0x25, 0x7e, 0xde, 0x3f, 0x01, 0x00, 0x00, 0x00, 0x4b, 0x80,
      0x08, 0x44, 0x20, 0x02, 0x11, 0x88, 0x40, 0x04, 0x22, 0x10, 0x81, 0x08, 0x44, 0x20, 0x02, 0x11, 0x88, 0x40,
      0x04, 0x22, 0x10, 0x81, 0x08, 0x44, 0x20, 0x02, 0x11, 0x88, 0x40, 0x04, 0x22, 0x10, 0x81, 0x08, 0x44, 0x20,
      0x02, 0x11, 0x88, 0x40, 0x04, 0x22, 0x10, 0x81, 0xf8, 0x9f, 0x88, 0xdf};
  Arena arena;
  // Both decoders refuse farBack but with different errors, and the test pins each one.
  EXPECT_EQ(inflateBoundedWith(InflateDecoder::zlib, arena, farBack, InflateFraming::Raw, 0).error(), Error::Malformed);
  EXPECT_EQ(inflateBoundedWith(InflateDecoder::libdeflate, arena, farBack, InflateFraming::Raw, 0).error(),
            Error::LimitExceeded);
  EXPECT_EQ(inflateBoundedWith(InflateDecoder::zlib, arena, longRepeat, InflateFraming::Raw, UINT64_MAX).error(),
            Error::Malformed);
  // libdeflate decodes longRepeat to 140 bytes where zlib refuses it; both results are pinned.
  auto lenient = inflateBoundedWith(InflateDecoder::libdeflate, arena, longRepeat, InflateFraming::Raw, UINT64_MAX);
  ASSERT_TRUE(lenient.ok());
  EXPECT_EQ(lenient->size(), 140u);
}

TEST(Inflate, EveryAllocationFailureIsOutOfMemory) {
  const std::string plain = text(300000);
  const auto raw = deflateBytes(plain, -15);
  for (InflateDecoder decoder : {InflateDecoder::libdeflate, InflateDecoder::zlib}) {
    // Counts up until failAt passes the number of allocations the call makes, which is when no
    // allocation is failed.
    for (int64_t failAt = 0;; ++failAt) {
      testing::FailingAllocator failing(failAt);
      Arena arena(failing.allocator());
      // A hint far too small makes the output grow several times.
      auto out = inflateBoundedWith(decoder, arena, raw, InflateFraming::Raw, UINT64_MAX, 100);
      // No allocation was failed, so the whole decode must succeed, which ends the loop.
      if (!failing.failed()) {
        ASSERT_TRUE(out.ok());
        break;
      }
      // Giving back the unused end of the block may fail and is skipped.
      if (out.ok()) {
        EXPECT_EQ(std::string(out->begin(), out->end()), plain);
        continue;
      }
      // Any other failure must be OutOfMemory.
      EXPECT_EQ(out.error(), Error::OutOfMemory) << failAt;
      EXPECT_LT(arena.bytesHeld(), 256u * 1024);  // only chunks of small blocks stay
    }
  }
}

}  // namespace
}  // namespace ravlin

#include "core/digest.h"

#include <blake3.h>

#include <new>

#include "core/digest_tree.h"

namespace ravlin {

namespace {

// Helpers wait parked between runs, so a split costs a few microseconds:
// from 512 KiB on it pays (with three helpers and other processes on some
// of the cores, 91 us down to 33 at 512 KiB, 2.0 ms to 0.53 at 10 MiB;
// bench/core_bench.cpp, BM_Blake3Split), and with no helper free it costs
// nothing against hashing whole.
constexpr size_t kSplitDigestBytes = size_t{512} << 10;
// Runs of 128 KiB: even 512 KiB gives every helper one.
constexpr size_t kSplitDigestTaskChunks = 128;
// The caller waits for every helper that has started a run, and one may
// lose its core in the middle of it where other processes keep the cores
// busy: the fewer helpers, the fewer such waits. Seven hash 10 MiB no
// faster than three (0.68 ms against 0.53).
constexpr size_t kMostDigestHelpers = 3;
// From 32 MiB on the runs outlast such a wait: seven helpers hashed the
// 100 MB CSV's input and artifact about 6 ms faster than three.
constexpr size_t kWideDigestBytes = size_t{32} << 20;
constexpr size_t kMostWideDigestHelpers = 7;

}  // namespace

static_assert(sizeof(blake3_hasher) <= 1920, "hasher storage too small");

Blake3Hasher::Blake3Hasher() { blake3_hasher_init(reinterpret_cast<blake3_hasher*>(state_)); }

void Blake3Hasher::update(const void* data, size_t size) {
  if (size != 0) blake3_hasher_update(reinterpret_cast<blake3_hasher*>(state_), data, size);
}

void Blake3Hasher::finishHex(char out[kDigestHexLength]) const {
  uint8_t digest[32];
  blake3_hasher_finalize(reinterpret_cast<const blake3_hasher*>(state_), digest, sizeof digest);
  writeDigestHex(digest, out);
}

void writeDigestHex(const uint8_t digest[32], char out[kDigestHexLength]) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < 32; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
}

void blake3SerialHex(const void* data, size_t size, char out[kDigestHexLength]) {
  Blake3Hasher hasher;
  hasher.update(data, size);
  hasher.finishHex(out);
}

void blake3Hex(const void* data, size_t size, char out[kDigestHexLength]) {
  if (size >= kSplitDigestBytes) {
    const size_t helpers = size >= kWideDigestBytes ? kMostWideDigestHelpers : kMostDigestHelpers;
    blake3HexSplit(data, size, kSplitDigestTaskChunks, helpers, out);
  } else {
    blake3SerialHex(data, size, out);
  }
}

}  // namespace ravlin

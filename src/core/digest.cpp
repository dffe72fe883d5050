#include "core/digest.h"

#include <blake3.h>

#include <new>

#include "core/digest_tree.h"
#include "platform/helpers.h"

namespace ravlin {

namespace {

// Starting a helper costs the caller some 20 microseconds (more on a busy
// machine, where the helper may also come late and make the caller wait
// for the run it took), and a MiB hashes in about 170. With other processes
// on every core, 4 MiB split is some 0.1 ms slower than unsplit and 10 MiB
// still 0.3 ms faster; on idle cores 4 MiB gains 0.2 ms. Each helper needs
// a MiB and a half of its own to pay (bench/core_bench.cpp,
// BM_Blake3Split).
constexpr size_t kSplitDigestBytes = size_t{4} << 20;
constexpr size_t kSplitDigestBytesPerHelper = size_t{3} << 19;
// The caller waits for every helper that has started a run, and one may
// lose its core in the middle of it where other processes keep the cores
// busy. Three take 10 MiB from 1.7 ms to 0.8 (seven: 0.7); with twice as
// many runnable threads as cores, three still gain a quarter at the median
// and lose nothing at the 90th percentile, where seven lose half.
constexpr size_t kMostDigestHelpers = 3;
// Runs of 256 KiB: enough of them for the helpers to share out evenly.
constexpr size_t kSplitDigestTaskChunks = 256;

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
    size_t helpers = size / kSplitDigestBytesPerHelper;
    if (helpers > kMostDigestHelpers) helpers = kMostDigestHelpers;
    if (helpers > usableCores() - 1) helpers = usableCores() - 1;
    blake3HexSplit(data, size, kSplitDigestTaskChunks, helpers, out);
  } else {
    blake3SerialHex(data, size, out);
  }
}

}  // namespace ravlin

#include "core/digest.h"

#include <blake3.h>

#include <new>

namespace ravlin {

static_assert(sizeof(blake3_hasher) <= 1920, "hasher storage too small");

Blake3Hasher::Blake3Hasher() { blake3_hasher_init(reinterpret_cast<blake3_hasher*>(state_)); }

void Blake3Hasher::update(const void* data, size_t size) {
  if (size != 0) blake3_hasher_update(reinterpret_cast<blake3_hasher*>(state_), data, size);
}

void Blake3Hasher::finishHex(char out[kDigestHexLength]) const {
  uint8_t digest[32];
  blake3_hasher_finalize(reinterpret_cast<const blake3_hasher*>(state_), digest, sizeof digest);
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < 32; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
}

void blake3Hex(const void* data, size_t size, char out[kDigestHexLength]) {
  Blake3Hasher hasher;
  hasher.update(data, size);
  hasher.finishHex(out);
}

}  // namespace ravlin

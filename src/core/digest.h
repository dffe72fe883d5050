// BLAKE3-256 digests, written as 64 lowercase hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ravlin {

inline constexpr size_t kDigestHexLength = 64;

class Blake3Hasher {
 public:
  Blake3Hasher();
  void update(const void* data, size_t size);
  // Writes 64 hexadecimal digits (no terminator).
  void finishHex(char out[kDigestHexLength]) const;

 private:
  alignas(16) unsigned char state_[1920];
};

// The digest of one buffer. A large one is hashed in parts on helper
// threads while cores are idle (see digest_tree.h); the digest is the same.
void blake3Hex(const void* data, size_t size, char out[kDigestHexLength]);

// The digest of one buffer hashed on the calling thread alone.
void blake3SerialHex(const void* data, size_t size, char out[kDigestHexLength]);

// The 32 bytes of a digest as 64 hexadecimal digits.
void writeDigestHex(const uint8_t digest[32], char out[kDigestHexLength]);

}  // namespace ravlin

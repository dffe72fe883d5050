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

void blake3Hex(const void* data, size_t size, char out[kDigestHexLength]);

}  // namespace ravlin

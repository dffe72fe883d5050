// Byte tests eight bytes at a time. A word holds bytes in memory order:
// byte k in bits 8k to 8k + 7, whatever the machine's byte order, so that
// the lowest flag is the first byte.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace ravlin {

inline constexpr uint64_t kByteOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kByteHighs = 0x8080808080808080ULL;

inline uint64_t loadByteWord(const void* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// Nonzero when some byte of `word` is below `n` (at most 128): bit 7 is set
// in the first such byte, and maybe in later bytes that are not.
inline uint64_t bytesBelow(uint64_t word, uint64_t n) { return (word - kByteOnes * n) & ~word & kByteHighs; }

// Bit 7 set in exactly the bytes of `word` equal to `c` (no carry between
// bytes).
inline uint64_t bytesEqual(uint64_t word, unsigned char c) {
  constexpr uint64_t kLow7 = ~kByteHighs;
  const uint64_t t = word ^ (kByteOnes * c);
  return ~(((t & kLow7) + kLow7) | t | kLow7);
}

// The eight byte flags (bit 7 of each byte) gathered as bits 0 to 7.
inline uint64_t byteFlagBits(uint64_t flags) { return ((flags >> 7) * 0x0102040810204080ULL) >> 56; }

}  // namespace ravlin

#include "core/hash_map.h"

#include <chrono>

#include "platform/random.h"

namespace ravlin {
namespace {

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

inline uint64_t load64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // the engine runs on little-endian hosts only
}

// splitmix64 finaliser, to spread the fallback's low-entropy inputs.
uint64_t mix64(uint64_t z) {
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

HashSeed randomHashSeed() {
  HashSeed seed;
  if (fillRandom(&seed, sizeof seed)) return seed;
  int local = 0;
  auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  seed.k0 = mix64(now ^ reinterpret_cast<uintptr_t>(&local));
  seed.k1 = mix64(seed.k0 ^ reinterpret_cast<uintptr_t>(&randomHashSeed));
  return seed;
}

namespace {

// A-Z of the eight bytes of `word` as a-z, other bytes as they are: a byte
// below 0x80 whose low seven bits lie in 'A'..'Z' gains bit 5.
uint64_t lowerAsciiWord(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t low = word & (0x7F * kOnes);
  const uint64_t atLeastA = low + (0x80 - 'A') * kOnes;  // no byte carries: low + 0x3F < 0x100
  const uint64_t pastZ = low + (0x80 - 'Z' - 1) * kOnes;
  const uint64_t capital = atLeastA & ~pastZ & ~word & (0x80 * kOnes);
  return word | (capital >> 2);
}

// SipHash-1-3: one compression round per block, three finalisation rounds;
// each little-endian word of the data passes through `fold` first.
template <class Fold>
uint64_t sipHash13Folded(const HashSeed& seed, const void* data, size_t size, Fold fold) {
  uint64_t v0 = 0x736f6d6570736575ull ^ seed.k0;
  uint64_t v1 = 0x646f72616e646f6dull ^ seed.k1;
  uint64_t v2 = 0x6c7967656e657261ull ^ seed.k0;
  uint64_t v3 = 0x7465646279746573ull ^ seed.k1;
  const auto* p = static_cast<const unsigned char*>(data);
  const unsigned char* end = p + (size & ~size_t{7});
  for (; p != end; p += 8) {
    uint64_t m = fold(load64(p));
    v3 ^= m;
    sipRound(v0, v1, v2, v3);
    v0 ^= m;
  }
  uint64_t tail = 0;
  switch (size & 7) {
    case 7: tail |= static_cast<uint64_t>(p[6]) << 48; [[fallthrough]];
    case 6: tail |= static_cast<uint64_t>(p[5]) << 40; [[fallthrough]];
    case 5: tail |= static_cast<uint64_t>(p[4]) << 32; [[fallthrough]];
    case 4: tail |= static_cast<uint64_t>(p[3]) << 24; [[fallthrough]];
    case 3: tail |= static_cast<uint64_t>(p[2]) << 16; [[fallthrough]];
    case 2: tail |= static_cast<uint64_t>(p[1]) << 8; [[fallthrough]];
    case 1: tail |= static_cast<uint64_t>(p[0]); break;
    default: break;
  }
  const uint64_t last = fold(tail) | (static_cast<uint64_t>(size) << 56);
  v3 ^= last;
  sipRound(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  sipRound(v0, v1, v2, v3);
  sipRound(v0, v1, v2, v3);
  sipRound(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

uint64_t sipHash13(const HashSeed& seed, const void* data, size_t size) {
  return sipHash13Folded(seed, data, size, [](uint64_t word) { return word; });
}

uint64_t sipHash13Caseless(const HashSeed& seed, const void* data, size_t size) {
  return sipHash13Folded(seed, data, size, lowerAsciiWord);
}

}  // namespace ravlin

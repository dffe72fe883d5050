// How text splits into words and whitespace runs, 64 bytes at a time: the
// builder's own text appends and the rows of text cells written in bulk
// (bulk_text.h) split alike through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/byte_words.h"

namespace ravlin {

// TAB, LF, CR and space; every other byte (other controls, the bytes of a
// no-break space) belongs to words. No byte of a multi-byte UTF-8 sequence
// is one of these, so a split never cuts a character.
constexpr bool isRunSpace(unsigned char c) {
  constexpr uint64_t kRunSpaces =
      (uint64_t{1} << ' ') | (uint64_t{1} << '\t') | (uint64_t{1} << '\n') | (uint64_t{1} << '\r');
  return c <= ' ' && ((kRunSpaces >> c) & 1) != 0;
}

#if defined(__SSE2__)
// Bit i set when byte i of the 16 in `v` is a run space.
[[gnu::always_inline]] inline uint32_t runSpaceBits16(__m128i v) {
  const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
  const __m128i brk = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(blank, brk)));
}

[[gnu::always_inline]] inline __m128i loadFour(const char* p) {
  int32_t x;
  std::memcpy(&x, p, 4);
  return _mm_cvtsi32_si128(x);
}
#else
// Bit i set when byte i of the 8 at `p` is a run space, a word at a time.
[[gnu::always_inline]] inline uint64_t runSpaceBits8(const char* p) {
  const uint64_t x = loadByteWord(p);
  return byteFlagBits(bytesEqual(x, ' ') | bytesEqual(x, '\t') | bytesEqual(x, '\n') | bytesEqual(x, '\r'));
}
#endif

// The same for the fewer than 64 bytes at `p`, in pieces whose last one
// overlaps the one before, so that no byte past `p + n` is read: the short
// texts of table cells take one or two loads.
[[gnu::always_inline]] inline uint64_t shortRunSpaceMask(const char* p, size_t n) {
#if defined(__SSE2__)
  if (n >= 16) {
    uint64_t mask = 0;
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      mask |= uint64_t{runSpaceBits16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)))} << i;
    }
    if (i < n) {
      const uint32_t last = runSpaceBits16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)));
      mask |= uint64_t{last >> (16 - (n - i))} << i;
    }
    return mask;
  }
  if (n >= 8) {
    // Bytes 0 to 7, then the last eight, which may overlap them.
    const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + n - 8)));
    const uint32_t bits = runSpaceBits16(v);
    return uint64_t{bits & 0xFF} | (uint64_t{bits >> 8} << (n - 8));
  }
  if (n >= 4) {
    const uint32_t bits = runSpaceBits16(_mm_unpacklo_epi32(loadFour(p), loadFour(p + n - 4)));
    return uint64_t{bits & 0xF} | (uint64_t{(bits >> 4) & 0xF} << (n - 4));
  }
  uint64_t mask = 0;
  for (size_t i = 0; i < n; ++i) mask |= uint64_t{isRunSpace(static_cast<unsigned char>(p[i]))} << i;
  return mask;
#else
  if (n < 8) {
    uint64_t mask = 0;
    for (size_t i = 0; i < n; ++i) mask |= uint64_t{isRunSpace(static_cast<unsigned char>(p[i]))} << i;
    return mask;
  }
  uint64_t mask = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) mask |= runSpaceBits8(p + i) << i;
  if (i < n) mask |= (runSpaceBits8(p + n - 8) >> (8 - (n - i))) << i;
  return mask;
#endif
}

// Bit i set when byte i of the `n` (at most 64) at `p` is a run space.
[[gnu::always_inline]] inline uint64_t runSpaceMask(const char* p, size_t n) {
  if (n < 64) return shortRunSpaceMask(p, n);
#if defined(__SSE2__)
  uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    mask |= uint64_t{runSpaceBits16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)))} << (16 * k);
  }
  return mask;
#else
  return shortRunSpaceMask(p, 56) | (shortRunSpaceMask(p + 56, 8) << 56);
#endif
}

// memcpy, with up to 16 bytes done in two overlapping moves where
// it can, so that the short words of table cells do not call the library.
[[gnu::always_inline]] inline void copyShort(char* to, const char* from, size_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t head;
    uint64_t tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t head;
    uint32_t tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    std::memcpy(to, from, n);
  }
}

// Calls `token(isSpace, begin, end)` for each whitespace run and each word of
// the non-empty [p, end), in order. Token edges come from 64-byte masks of
// the run spaces: a bit where a byte's class differs from the byte before
// it. `firstSpaces`, when not null, is runSpaceMask of the first block,
// which the caller has already.
template <class Token>
[[gnu::always_inline]] inline void forEachRunToken(const char* p, const char* const end, const uint64_t* firstSpaces,
                                                   Token&& token) {
  const char* tokenStart = p;
  bool inSpace = isRunSpace(static_cast<unsigned char>(*p));
  uint64_t carry = inSpace ? 1 : 0;  // the class of the byte before the block
  for (const char* base = p; base < end; base += 64) {
    const size_t n = static_cast<size_t>(end - base) < 64 ? static_cast<size_t>(end - base) : 64;
    const uint64_t spaces = base == p && firstSpaces != nullptr ? *firstSpaces : runSpaceMask(base, n);
    const uint64_t valid = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
    uint64_t edges = (spaces ^ ((spaces << 1) | carry)) & valid;
    carry = spaces >> 63;
    while (edges != 0) {
      const char* edge = base + __builtin_ctzll(edges);
      edges &= edges - 1;
      token(inSpace, tokenStart, edge);
      tokenStart = edge;
      inSpace = !inSpace;
    }
  }
  token(inSpace, tokenStart, end);
}

}  // namespace ravlin

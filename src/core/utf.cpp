#include "core/utf.h"

#include <array>
#include <cstring>

#include "core/byte_words.h"
#include "core/checked.h"
#include "core/utf_blocks.h"

#if defined(RAVLIN_UTF8_AVX2)
#include <immintrin.h>
#elif defined(RAVLIN_UTF8_SSE2)
#include <emmintrin.h>
#endif

namespace ravlin {

// Scans the sequence `s` starts with (n >= 1). Returns the bytes it spans:
// the whole sequence when `complete`, else its maximal ill-formed subpart
// (at least the first byte). `allowSurrogates` admits ED A0..BF as a lead
// pair, which strict UTF-8 refuses.
size_t scanUtf8Sequence(const uint8_t* s, size_t n, bool allowSurrogates, bool* complete) {
  *complete = false;
  uint8_t c = s[0];
  if (c < 0x80) {
    *complete = true;
    return 1;
  }
  size_t need;
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED && !allowSurrogates) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  size_t i = 1;
  for (; i <= need && i < n; ++i) {
    uint8_t b = s[i];
    if (i == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) return i;
  }
  if (i <= need) return i;  // cut off by the end of the text
  *complete = true;
  return i;
}


#if defined(RAVLIN_UTF8_SSE2)

namespace {

__m128i splat8(int byte) { return _mm_set1_epi8(static_cast<char>(byte)); }

// Nonzero lanes where the block `cur`, preceded by `prev`, breaks strict UTF-8.
__m128i utf8BlockErrors(__m128i prev, __m128i cur) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i prev1 = _mm_or_si128(_mm_slli_si128(cur, 1), _mm_srli_si128(prev, 15));
  const __m128i prev2 = _mm_or_si128(_mm_slli_si128(cur, 2), _mm_srli_si128(prev, 14));
  const __m128i prev3 = _mm_or_si128(_mm_slli_si128(cur, 3), _mm_srli_si128(prev, 13));
  // A byte must be a continuation exactly when a lead one to three bytes back announces it.
  const __m128i needed =
      _mm_or_si128(_mm_or_si128(_mm_subs_epu8(prev1, splat8(0xBF)), _mm_subs_epu8(prev2, splat8(0xDF))),
                   _mm_subs_epu8(prev3, splat8(0xEF)));
  const __m128i isCont = _mm_cmplt_epi8(cur, splat8(0xC0));
  __m128i error = _mm_cmpeq_epi8(_mm_cmpeq_epi8(needed, zero), isCont);
  // Leads of only overlong forms (C0, C1) or of code points past U+10FFFF (F5..FF).
  error = _mm_or_si128(error, _mm_cmpeq_epi8(_mm_and_si128(cur, splat8(0xFE)), splat8(0xC0)));
  error = _mm_or_si128(error, _mm_subs_epu8(cur, splat8(0xF4)));
  // Second bytes: after E0 A0..BF, after ED 80..9F (no surrogates), after F0
  // 90..BF, after F4 80..8F.
  const __m128i belowA0 = _mm_cmpeq_epi8(_mm_subs_epu8(cur, splat8(0x9F)), zero);
  const __m128i below90 = _mm_cmpeq_epi8(_mm_subs_epu8(cur, splat8(0x8F)), zero);
  error = _mm_or_si128(error, _mm_and_si128(_mm_cmpeq_epi8(prev1, splat8(0xE0)), belowA0));
  error = _mm_or_si128(error, _mm_andnot_si128(belowA0, _mm_cmpeq_epi8(prev1, splat8(0xED))));
  error = _mm_or_si128(error, _mm_and_si128(_mm_cmpeq_epi8(prev1, splat8(0xF0)), below90));
  error = _mm_or_si128(error, _mm_andnot_si128(below90, _mm_cmpeq_epi8(prev1, splat8(0xF4))));
  return error;
}

}  // namespace

bool validUtf8Sse2(const uint8_t* s, size_t size) {
  // Nonzero where a lead in a block's last three bytes announces bytes past it.
  const __m128i openAtEnd = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xEF),
                                          static_cast<char>(0xDF), static_cast<char>(0xBF));
  __m128i prev = _mm_setzero_si128();
  __m128i error = _mm_setzero_si128();
  size_t i = 0;
  // Four blocks at a time, so that the branch for ASCII runs follows the
  // text's character rather than each word.
  for (; i + 64 <= size; i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 48));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) {
      error = _mm_or_si128(error, _mm_subs_epu8(prev, openAtEnd));
    } else {
      error = _mm_or_si128(error, utf8BlockErrors(prev, a));
      error = _mm_or_si128(error, utf8BlockErrors(a, b));
      error = _mm_or_si128(error, utf8BlockErrors(b, c));
      error = _mm_or_si128(error, utf8BlockErrors(c, d));
    }
    prev = d;
  }
  for (; i + 16 <= size; i += 16) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    error = _mm_or_si128(error, utf8BlockErrors(prev, cur));
    prev = cur;
  }
  // The tail padded with zero bytes, which also ends any sequence left open.
  alignas(16) uint8_t last[16] = {};
  if (size > i) std::memcpy(last, s + i, size - i);
  error = _mm_or_si128(error, utf8BlockErrors(prev, _mm_load_si128(reinterpret_cast<const __m128i*>(last))));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xFFFF;
}

#endif

#if defined(RAVLIN_UTF8_AVX2)

#define RAVLIN_AVX2 __attribute__((target("avx2")))

namespace {

// Strict UTF-8 judged a pair of neighbouring bytes at a time. Every kind of
// bad pair is the set of pairs whose first byte has its high nibble in one
// set and its low nibble in another, and whose next byte has its high
// nibble in a third. Each kind owns a bit; three 16-entry tables, one per
// nibble, hold the bits of the kinds that nibble value belongs to, so that
// ANDing the three lookups leaves exactly the kinds the pair is of.
struct BadPair {
  uint8_t bit;
  uint16_t firstHigh;  // nibble sets: bit n stands for nibble value n
  uint16_t firstLow;
  uint16_t nextHigh;
};

constexpr uint16_t nibbles(int from, int to) {
  uint16_t set = 0;
  for (int n = from; n <= to; ++n) set = static_cast<uint16_t>(set | (1u << n));
  return set;
}

constexpr uint16_t kAnyNibble = nibbles(0x0, 0xF);
constexpr uint16_t kAsciiHigh = nibbles(0x0, 0x7);
constexpr uint16_t kContinuationHigh = nibbles(0x8, 0xB);
constexpr uint16_t kLeadHigh = nibbles(0xC, 0xF);

// A continuation byte after another one: right for the third and fourth
// bytes of a sequence and nowhere else, which the pair alone cannot tell.
constexpr uint8_t kTwoContinuations = 0x80;

constexpr BadPair kBadPairs[] = {
    // A lead (C0..FF) not followed by a continuation byte.
    {0x01, kLeadHigh, kAnyNibble, kAsciiHigh | kLeadHigh},
    // A continuation byte after an ASCII one.
    {0x02, kAsciiHigh, kAnyNibble, kContinuationHigh},
    // C0, C1: overlong two-byte forms.
    {0x04, nibbles(0xC, 0xC), nibbles(0x0, 0x1), kContinuationHigh},
    // E0 80..9F: overlong three-byte forms.
    {0x08, nibbles(0xE, 0xE), nibbles(0x0, 0x0), nibbles(0x8, 0x9)},
    // ED A0..BF: surrogates.
    {0x10, nibbles(0xE, 0xE), nibbles(0xD, 0xD), nibbles(0xA, 0xB)},
    // F4 90..BF and F5..FF 90..BF: past U+10FFFF.
    {0x20, nibbles(0xF, 0xF), nibbles(0x4, 0xF), nibbles(0x9, 0xB)},
    // F0 80..8F: overlong four-byte forms; F5..FF 80..8F: past U+10FFFF.
    {0x40, nibbles(0xF, 0xF), nibbles(0x0, 0x0) | nibbles(0x5, 0xF), nibbles(0x8, 0x8)},
    // Two continuation bytes in a row, judged with the bytes before them.
    {kTwoContinuations, kContinuationHigh, kAnyNibble, kContinuationHigh},
};

constexpr std::array<uint8_t, 16> badPairTable(uint16_t BadPair::*nibbleSet) {
  std::array<uint8_t, 16> table{};
  for (const BadPair& kind : kBadPairs) {
    for (int n = 0; n < 16; ++n) {
      if ((kind.*nibbleSet >> n) & 1) table[n] = static_cast<uint8_t>(table[n] | kind.bit);
    }
  }
  return table;
}

constexpr std::array<uint8_t, 16> kFirstHighTable = badPairTable(&BadPair::firstHigh);
constexpr std::array<uint8_t, 16> kFirstLowTable = badPairTable(&BadPair::firstLow);
constexpr std::array<uint8_t, 16> kNextHighTable = badPairTable(&BadPair::nextHigh);

struct Avx2Tables {
  __m256i firstHigh, firstLow, nextHigh;
};

RAVLIN_AVX2 __m256i broadcastTable(const std::array<uint8_t, 16>& table) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data())));
}

// Nonzero lanes where the block `cur` breaks strict UTF-8. `before` holds
// the 32 bytes that start 16 before it: the bytes one, two and three places
// back are shifted in from there within each 16-byte half.
RAVLIN_AVX2 inline __m256i utf8BlockErrorsAvx2(const Avx2Tables& t, __m256i before, __m256i cur) {
  const __m256i lowNibble = _mm256_set1_epi8(0x0F);
  const __m256i prev1 = _mm256_alignr_epi8(cur, before, 15);
  const __m256i prev2 = _mm256_alignr_epi8(cur, before, 14);
  const __m256i prev3 = _mm256_alignr_epi8(cur, before, 13);
  __m256i bad = _mm256_shuffle_epi8(t.firstHigh, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), lowNibble));
  bad = _mm256_and_si256(bad, _mm256_shuffle_epi8(t.firstLow, _mm256_and_si256(prev1, lowNibble)));
  bad = _mm256_and_si256(bad, _mm256_shuffle_epi8(t.nextHigh, _mm256_and_si256(_mm256_srli_epi16(cur, 4), lowNibble)));
  // Bit 7 where a lead two back (E0 and up) or three back (F0 and up) wants
  // this byte as its third or fourth: there, and only there, two
  // continuation bytes in a row are due. Where that lead is not followed by
  // a continuation byte, the pair after it is already an error.
  const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(0xE0 - 0x80));
  const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(0xF0 - 0x80));
  const __m256i due = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(bad, due);
}

// The 32 bytes that start 16 before `cur`, from the block `prev` before it.
RAVLIN_AVX2 inline __m256i straddle(__m256i prev, __m256i cur) { return _mm256_permute2x128_si256(prev, cur, 0x21); }

RAVLIN_AVX2 inline __m256i load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

}  // namespace

bool cpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

RAVLIN_AVX2 bool validUtf8Avx2(const uint8_t* s, size_t size) {
  const Avx2Tables t = {broadcastTable(kFirstHighTable), broadcastTable(kFirstLowTable),
                        broadcastTable(kNextHighTable)};
  // Nonzero where a lead in a block's last three bytes announces bytes past it.
  const __m256i openAtEnd =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, -1, -1, -1, -1, -1, static_cast<char>(0xEF), static_cast<char>(0xDF),
                       static_cast<char>(0xBF));
  __m256i prev = _mm256_setzero_si256();
  __m256i error = _mm256_setzero_si256();
  size_t i = 0;
  if (size >= 64) {
    // Nothing before the first block to load: zeros stand for it.
    const __m256i a = load32(s);
    const __m256i b = load32(s + 32);
    error = _mm256_or_si256(utf8BlockErrorsAvx2(t, straddle(prev, a), a), utf8BlockErrorsAvx2(t, straddle(a, b), b));
    prev = b;
    i = 64;
  }
  // Two blocks at a time, so that the branch for ASCII runs follows the
  // text's character rather than each word. The bytes that straddle two
  // blocks are loaded again rather than moved across the halves of a
  // register, which costs more.
  for (; i + 64 <= size; i += 64) {
    const __m256i a = load32(s + i);
    const __m256i b = load32(s + i + 32);
    if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0) {
      error = _mm256_or_si256(error, _mm256_subs_epu8(prev, openAtEnd));
    } else {
      error = _mm256_or_si256(error, utf8BlockErrorsAvx2(t, load32(s + i - 16), a));
      error = _mm256_or_si256(error, utf8BlockErrorsAvx2(t, load32(s + i + 16), b));
    }
    prev = b;
  }
  if (i + 32 <= size) {
    const __m256i cur = load32(s + i);
    error = _mm256_or_si256(error, utf8BlockErrorsAvx2(t, straddle(prev, cur), cur));
    prev = cur;
    i += 32;
  }
  // The tail padded with zero bytes, which also ends any sequence left open.
  alignas(32) uint8_t last[32] = {};
  if (size > i) std::memcpy(last, s + i, size - i);
  const __m256i tail = _mm256_load_si256(reinterpret_cast<const __m256i*>(last));
  error = _mm256_or_si256(error, utf8BlockErrorsAvx2(t, straddle(prev, tail), tail));
  return _mm256_testz_si256(error, error) != 0;
}

#undef RAVLIN_AVX2

#endif

bool isValidUtf8(const void* data, size_t size) {
  // Blocks at a time without a branch per character: text in most scripts
  // has a multi-byte character every few words, which sends a byte-wise
  // scan down an unpredictable path again and again.
#if defined(RAVLIN_UTF8_AVX2)
  if (size >= 16) {
    // Asked once: the processor does not change under the process.
    static const bool avx2 = cpuHasAvx2();
    const auto* s = static_cast<const uint8_t*>(data);
    return avx2 ? validUtf8Avx2(s, size) : validUtf8Sse2(s, size);
  }
#elif defined(RAVLIN_UTF8_SSE2)
  if (size >= 16) return validUtf8Sse2(static_cast<const uint8_t*>(data), size);
#endif
  const auto* s = static_cast<const uint8_t*>(data);
  size_t i = 0;
  while (i < size) {
    // Eight ASCII bytes at a time: the common case for markup and names.
    if (i + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & kByteHighs) == 0) {
        i += 8;
        continue;
      }
    }
    uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    bool complete;
    size_t length = scanUtf8Sequence(s + i, size - i, false, &complete);
    if (!complete) return false;
    i += length;
  }
  return true;
}

size_t encodeUtf8(uint32_t cp, char out[4]) {
  RV_CHECK(cp <= 0x10FFFF);
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

Result<std::string_view> utf16ToWtf8(Arena& arena, const uint16_t* units, size_t count) {
  if (count == 0) return std::string_view{};
  // Each code unit gives at most three bytes (a pair gives four for two).
  size_t capacity;
  if (!tryMul<size_t>(count, 3, &capacity)) return Error::OutOfMemory;
  char* out = arena.allocateArray<char>(capacity);
  if (out == nullptr) return Error::OutOfMemory;
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
      n += encodeUtf8(cp, out + n);
      ++i;
    } else {
      n += encodeUtf8(u, out + n);
    }
  }
  return std::string_view(out, n);
}

}  // namespace ravlin

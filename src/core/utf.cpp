#include "core/utf.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/byte_words.h"
#include "core/checked.h"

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


namespace {

#if defined(__SSE2__)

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

bool validUtf8Blocks(const uint8_t* s, size_t size) {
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

}  // namespace

bool isValidUtf8(const void* data, size_t size) {
#if defined(__SSE2__)
  // Sixteen bytes at a time without a branch per character: text in most
  // scripts has a multi-byte character every few words, which sends a
  // byte-wise scan down an unpredictable path again and again.
  if (size >= 16) return validUtf8Blocks(static_cast<const uint8_t*>(data), size);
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

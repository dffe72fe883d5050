#include "core/utf.h"

#include <cstring>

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


bool isValidUtf8(const void* data, size_t size) {
  const auto* s = static_cast<const uint8_t*>(data);
  size_t i = 0;
  while (i < size) {
    // Eight ASCII bytes at a time: the common case for markup and names.
    if (i + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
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

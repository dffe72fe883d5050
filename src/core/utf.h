// UTF-8 validation and UTF-16 conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/arena.h"
#include "core/result.h"

namespace ravlin {

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool isValidUtf8(const void* data, size_t size);
inline bool isValidUtf8(std::string_view text) { return isValidUtf8(text.data(), text.size()); }

// Scans the UTF-8 sequence `s` starts with (n >= 1) and returns the bytes it
// spans: the whole sequence with `complete` set, else its maximal ill-formed
// subpart (at least one byte). `allowSurrogates` admits the three-byte forms
// of U+D800..U+DFFF, which strict UTF-8 refuses.
size_t scanUtf8Sequence(const uint8_t* s, size_t n, bool allowSurrogates, bool* complete);

// Appends the UTF-8 form of one code point (up to U+10FFFF, surrogates
// included as their three-byte form) to `out`; returns the bytes written.
size_t encodeUtf8(uint32_t codePoint, char out[4]);

// Converts UTF-16LE code units to UTF-8 in the arena. A surrogate without its
// partner is kept as its three-byte form (generalized UTF-8) rather than
// refused, so that every path the operating system could hand out survives.
Result<std::string_view> utf16ToWtf8(Arena& arena, const uint16_t* units, size_t count);

}  // namespace ravlin

// How many columns a terminal gives text: East Asian wide and fullwidth
// characters two, combining marks and format characters none, every other
// character one.
#pragma once

#include <cstdint>
#include <string_view>

namespace ravlin {

// The columns of one code point.
uint32_t codePointWidth(uint32_t cp);

// The columns of UTF-8 `text`; a byte that starts no well-formed sequence
// counts one. Never more than text.size(): no character is wider than its
// encoding is long.
uint64_t displayWidth(std::string_view text);

}  // namespace ravlin

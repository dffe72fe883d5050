// Windows-1252, the code page of legacy Western text: the readers of old
// Office and RTF files decode their 8-bit text through it, and HTML maps
// the numeric references &#128; to &#159; through it, as browsers do.
#pragma once

#include <cstdint>

namespace ravlin {

// The code points of the bytes 0x80 to 0x9F, entry k for byte 0x80 + k, as
// the WHATWG Encoding Standard's windows-1252 index gives them. The five
// bytes that code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand
// for the C1 control of the same value, so that no byte is refused or lost.
inline constexpr uint32_t kWindows1252Table[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// The code point of one byte: bytes below 0x80 and from 0xA0 up stand for
// themselves (the rest of the page is Latin-1), 0x80 to 0x9F go through
// the table. Write it with encodeUtf8 (core/utf.h): two or three bytes.
constexpr uint32_t windows1252CodePoint(uint8_t byte) {
  return byte >= 0x80 && byte < 0xA0 ? kWindows1252Table[byte - 0x80] : byte;
}

}  // namespace ravlin

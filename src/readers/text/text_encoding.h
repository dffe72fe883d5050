// Whether the bytes of a line-oriented input are UTF-8 text, for the text
// and CSV readers, with a report that says what the bytes look like instead.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/report.h"
#include "core/result.h"

namespace ravlin {

// What the bytes look like when they are 16-bit text.
enum class Utf16Guess : uint8_t { none = 0, littleEndian, bigEndian };

// UTF-16 by its byte order mark, or, without one, by its NUL bytes: text
// that is mostly ASCII has a NUL in nearly every pair, all on one side (the
// odd bytes for little-endian). Looks at the first few kilobytes only.
Utf16Guess guessUtf16(std::span<const uint8_t> bytes);

// Accepts `text` (the input without its UTF-8 byte order mark; `raw` is the
// input as it came) when it is valid UTF-8 holding no NUL byte. Otherwise
// adds `invalidUtf8` (the reader's own report, static texts) and returns
// Malformed. Text never holds NUL, so a NUL means a binary file or 16-bit
// text; the report then keeps the reader's code, title and consequence but
// says so in its problem, and when the bytes look like UTF-16 (a NUL, or a
// UTF-16 byte order mark) its direction names the iconv command for that
// encoding. Returns the collector's error when adding fails.
[[nodiscard]] Status requireUtf8Text(ReportCollector& collector, std::span<const uint8_t> raw, std::string_view text,
                                     const Report& invalidUtf8);

}  // namespace ravlin

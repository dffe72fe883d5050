// HTML character references ("&amp;", "&#233;", "&#x1F600;") turned into
// UTF-8: the text between tags, the text of pre and code elements and
// attribute values all go through here. No input makes it fail; a reference
// it cannot read stays in the output exactly as written.
#pragma once

#include <string_view>

#include "core/result.h"
#include "core/vec.h"

namespace ravlin {

// Attribute values keep a legacy name without ";" that runs on into "=" or a
// letter or digit ("?a=1&copy=2" stays as written), as browsers keep them,
// so that URLs with bare "&" survive; text decodes it ("&copyx" is "©x").
enum class CharRefContext : uint8_t { text = 0, attribute = 1 };

// Appends `text` to `out` with its character references decoded:
//  - "&" + a body of 1 to 31 bytes + ";": "#" and decimal digits, or "#x"/"#X"
//    and hex digits (an optional "+", underscores between digits), a value
//    from 1 to U+10FFFF that is not a surrogate; 128 to 159 mean what the
//    bytes mean in Windows-1252. Any other body is a name of the full list.
//  - otherwise the longest legacy name of 6 down to 2 bytes right after "&".
//  - otherwise "&" itself.
// Valid UTF-8 in gives valid UTF-8 out. Error: OutOfMemory, with `out`
// holding part of the text.
[[nodiscard]] Status decodeCharRefs(ByteBuffer& out, std::string_view text,
                                    CharRefContext context = CharRefContext::text);

}  // namespace ravlin

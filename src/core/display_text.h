// Text fit to be shown in a report. Paths and names reach the engine as
// generalized UTF-8 (an unpaired surrogate keeps its three-byte form) or as
// arbitrary bytes, but every report text must be valid UTF-8: the reports
// JSON refuses anything else, and the caller would then get no result at all.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/arena.h"
#include "core/result.h"

namespace ravlin {

// `text` itself when it is valid UTF-8 (no copy); otherwise a copy in
// `arena` with U+FFFD in place of each invalid sequence. The three-byte form
// of a surrogate counts as one invalid sequence (one U+FFFD, as it stands for
// one code unit or one undecodable byte); any other ill-formed bytes give one
// U+FFFD per maximal ill-formed subpart. OutOfMemory is the only error.
[[nodiscard]] Result<std::string_view> displayText(Arena& arena, std::string_view text);

// The length of the well-formed UTF-8 sequence `text` starts with, or 0 when
// it starts with none (an empty text included).
size_t leadingSequenceLength(std::string_view text);

}  // namespace ravlin

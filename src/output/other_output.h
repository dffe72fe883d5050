// Another name for an output that names the input itself, for the advice
// that refuses it: a name that is not the input, and free, so that the
// command it suggests runs when pasted. Self-contained (the command line
// builds it too, for standard input): no allocation, no state.
#pragma once

#include <cstddef>
#include <string_view>

namespace ravlin {

// The most names tried.
inline constexpr unsigned kOtherOutputTries = 100;

// The bytes anotherOutput may write for `output`.
inline constexpr size_t otherOutputCapacity(std::string_view output) { return output.size() + 32; }

// Tries, beside `output` (in its directory, after its stem: its base name
// up to the last "."), "<stem>.md" unless that is its own name, then
// "<stem>-converted.md", "<stem>-converted-2.md", ... and writes to `out`
// (otherOutputCapacity bytes) the first of them that `isFree` takes, or the
// last tried when none is; returns its length.
size_t anotherOutput(std::string_view output, bool (*isFree)(void* context, std::string_view path), void* context,
                     char* out);

}  // namespace ravlin

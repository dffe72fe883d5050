// Slash-joined names: media paths on disk and entry names inside archives.
#pragma once

#include <string_view>

#include "core/arena.h"
#include "core/result.h"

namespace ravlin {

// `directory` + "/" + `name`, newly allocated, always with the one "/" and
// nothing normalised: "out/" and "./a" give "out//./a", "" and "a" give "/a".
// Error: OutOfMemory.
[[nodiscard]] Result<std::string_view> joinPath(Arena& arena, std::string_view directory, std::string_view name);

}  // namespace ravlin

// Random bytes from the operating system.
#pragma once

#include <cstddef>

namespace ravlin {

// Fills `out` with `size` random bytes; false when the system could not.
bool fillRandom(void* out, size_t size);

}  // namespace ravlin

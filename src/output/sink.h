// The byte sink the Markdown writer writes the artifact into. Emission
// chains sinks (hashing, the output limit, the destination).
#pragma once

#include <cstddef>
#include <string_view>

#include "core/result.h"

namespace ravlin {

struct ByteSink {
  // Writes all of `size` bytes or fails (OutOfMemory, LimitExceeded, a file
  // error); a failed sink is not written again.
  Status (*writeFn)(void* context, const char* data, size_t size);
  void* context;

  Status write(std::string_view bytes) const {
    return bytes.empty() ? kOk : writeFn(context, bytes.data(), bytes.size());
  }
};

}  // namespace ravlin

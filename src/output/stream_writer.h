// The caller's writer of a stream destination (in-process callers only; the
// C interface never selects a stream).
#pragma once

#include <cstddef>

#include "core/result.h"

namespace ravlin {

struct StreamWriter {
  // Writes `size` bytes. `accepted` receives how many the writer took (into
  // its buffer counts), also when it fails part way.
  Status (*writeFn)(void* context, const char* data, size_t size, size_t* accepted);
  void* context;
};

}  // namespace ravlin

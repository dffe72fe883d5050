// The byte sink the Markdown writer writes the artifact into. Emission
// chains sinks (hashing, the output limit, the destination).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/result.h"

namespace ravlin {

struct ByteSink {
  // Writes all of `size` bytes or fails (OutOfMemory, LimitExceeded, a file
  // error); a failed sink is not written again.
  Status (*writeFn)(void* context, const char* data, size_t size);
  void* context;
  // Optional: told that `size` more bytes are surely coming, fails now, as
  // the writes would later, when they cannot all be accepted (the output
  // limit); a failed sink is not written again. Otherwise nothing happens.
  Status (*expectFn)(void* context, uint64_t size) = nullptr;

  Status write(std::string_view bytes) const {
    return bytes.empty() ? kOk : writeFn(context, bytes.data(), bytes.size());
  }
  Status expect(uint64_t size) const { return expectFn == nullptr ? kOk : expectFn(context, size); }
};

}  // namespace ravlin

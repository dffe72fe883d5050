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
  // Optional: hands out the next `size` bytes of the destination, to be
  // written in place, as `*window`; they count as written (to the limit, to
  // the destination's size) from then on, and the caller must fill every
  // one of them before the next write. Fails as a write of `size` bytes
  // would. `*window` stays null, with kOk, where the sink does not offer
  // it: write the bytes the usual way.
  Status (*reserveFn)(void* context, size_t size, char** window) = nullptr;

  // Optional, for a sink that only counts what it is given: takes `size`
  // bytes as written without being handed them, so that a writer may tell
  // the size of what it would write instead of composing it.
  Status (*skipFn)(void* context, uint64_t size) = nullptr;

  Status write(std::string_view bytes) const {
    return bytes.empty() ? kOk : writeFn(context, bytes.data(), bytes.size());
  }
  Status expect(uint64_t size) const { return expectFn == nullptr ? kOk : expectFn(context, size); }
  bool counts() const { return skipFn != nullptr; }
  Status skip(uint64_t size) const { return skipFn(context, size); }
  Status reserve(size_t size, char** window) const {
    *window = nullptr;
    return reserveFn == nullptr ? kOk : reserveFn(context, size, window);
  }
};

}  // namespace ravlin

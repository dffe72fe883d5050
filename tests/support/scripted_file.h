// A file source whose positional reads follow a script, for the paths a
// real file rarely takes: short reads, failures, a file that shrank.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/input_source.h"

namespace ravlin::testing {

// A file whose reads follow a script: the n-th read returns at most
// chunks[n] bytes (unbounded once the script runs out), or fails, or
// returns 0.
struct ScriptedFile {
  std::string data;
  std::vector<size_t> chunks;
  int failAt = -1;
  Error failWith = Error::InputOutput;
  int zeroAt = -1;
  std::vector<std::pair<uint64_t, size_t>> calls;

  static Result<size_t> readAt(void* context, uint64_t offset, uint8_t* buffer, size_t length) {
    auto* self = static_cast<ScriptedFile*>(context);
    int n = static_cast<int>(self->calls.size());
    self->calls.emplace_back(offset, length);
    if (n == self->failAt) return self->failWith;
    if (n == self->zeroAt || offset >= self->data.size()) return size_t{0};
    size_t count = std::min(length, self->data.size() - static_cast<size_t>(offset));
    if (static_cast<size_t>(n) < self->chunks.size()) count = std::min(count, self->chunks[n]);
    std::memcpy(buffer, self->data.data() + offset, count);
    return count;
  }
  SourceFile source() const { return SourceFile{&readAt, const_cast<ScriptedFile*>(this), data.size()}; }
};

}  // namespace ravlin::testing

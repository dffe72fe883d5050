// The threads of this process now, from /proc.
#pragma once

#include <cstddef>
#include <filesystem>

namespace ravlin {

inline size_t threadsOfProcess() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

}  // namespace ravlin

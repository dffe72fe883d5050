// The threads of this process now, from /proc.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

namespace ravlin {

inline size_t threadsOfProcess() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

// The threads of this process once those just joined are gone: the kernel
// wakes a joiner as a thread exits, a moment before the thread leaves
// /proc, which a loaded machine can stretch. Waits up to a second for the
// count to come down to `expected` and returns it as it then is, so a
// thread that stays is still counted.
inline size_t threadsOfProcessAfterJoins(size_t expected) {
  size_t n = threadsOfProcess();
  for (int i = 0; i < 1000 && n > expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    n = threadsOfProcess();
  }
  return n;
}

}  // namespace ravlin

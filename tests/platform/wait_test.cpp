#include "platform/wait.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <thread>

namespace ravlin {
namespace {

uint64_t threadCpuNanos() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// A waiter answered within a spin spins; one kept waiting learns to sleep
// at once. Neither ever spins longer than the most.
TEST(SpinBudget, FollowsWhetherSpinningPays) {
  SpinBudget spin;
  for (int i = 0; i < 10; ++i) spin.learn(SpinBudget::kMaxNanos * 100, true);
  EXPECT_EQ(spin.nanos(), 0u);
  for (int i = 0; i < 10; ++i) spin.learn(SpinBudget::kMaxNanos / 2, true);
  EXPECT_EQ(spin.nanos(), SpinBudget::kMaxNanos);
  // Seen while spinning: no reason to change.
  spin.learn(100, false);
  EXPECT_EQ(spin.nanos(), SpinBudget::kMaxNanos);
  spin.learn(SpinBudget::kMaxNanos * 100, true);
  EXPECT_LT(spin.nanos(), SpinBudget::kMaxNanos);
}

// Waiting for changes that come a millisecond apart costs the waiter
// hardly any processor time: it sleeps, it does not spin. Processor time,
// not wall time, so a busy machine cannot fail it.
TEST(SpinBudget, ALongWaitSleepsRatherThanSpins) {
  std::atomic<uint32_t> word{0};
  std::atomic<uint32_t> sleeping{0};
  constexpr uint32_t kChanges = 20;
  std::atomic<uint64_t> waiterCpu{0};
  std::thread waiter([&] {
    SpinBudget spin;
    const uint64_t start = threadCpuNanos();
    uint32_t seen = 0;
    while (seen != kChanges) seen = awaitChange(word, seen, sleeping, spin);
    waiterCpu = threadCpuNanos() - start;
  });
  for (uint32_t i = 1; i <= kChanges; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    publish(word, i, sleeping);
  }
  waiter.join();
  // At most the longest spin per change, and the system's share of a
  // futex sleep and wake-up: a few microseconds each on an idle machine,
  // some hundreds when neighbours load every core. Spinning through the
  // millisecond waits would cost 20 ms: half of that is the line.
  EXPECT_LT(waiterCpu.load(), kChanges * (SpinBudget::kMaxNanos + 500000)) << waiterCpu.load();
}

}  // namespace
}  // namespace ravlin

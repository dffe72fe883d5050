// The library's own threads: starting one, and waiting between them on a
// word one side changes and the other waits on, spinning briefly, while
// spinning pays, before it sleeps on a futex.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include <atomic>

namespace ravlin {

// Starts `body(arg)` on a new thread with a stack of `stackBytes`, its
// handle in `*thread`. False when it could not be started.
bool startThread(pthread_t* thread, size_t stackBytes, void* (*body)(void*), void* arg);

void futexWait(std::atomic<uint32_t>& word, uint32_t expected);
void futexWakeAll(std::atomic<uint32_t>& word);
uint64_t nowNanos();

inline void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// How long one waiter spins before it sleeps, learnt from its own last
// waits. A spin costs a core for as long as it runs, taken from other
// threads and processes when the machine is busy, and saves only the
// wake-up of a sleeping thread: so it stays a few microseconds at most,
// grows while the changes it waits for come within that, and falls to
// nothing once they do not (the other side is slow, or has no core to
// run on). Belongs to the one thread that waits with it.
class SpinBudget {
 public:
  static constexpr uint32_t kMaxNanos = 8000;
  static constexpr uint32_t kStepNanos = 1000;

  uint32_t nanos() const { return nanos_; }
  // A wait of `waited` nanoseconds ended: during the spin, or after a
  // sleep (`slept`).
  void learn(uint64_t waited, bool slept);

 private:
  uint32_t nanos_ = kStepNanos;
};

// Waits until `word` differs from `seen` and returns its new value, spinning
// as `spin` allows first and teaching it how that went. `sleeping` tells the
// other side that a wake-up is needed.
uint32_t awaitChange(std::atomic<uint32_t>& word, uint32_t seen, std::atomic<uint32_t>& sleeping, SpinBudget& spin);

// Stores `value` and wakes the waiter if it sleeps. Either the waiter sees
// the new value before it sleeps or this sees it sleeping: both accesses are
// sequentially consistent on each side.
void publish(std::atomic<uint32_t>& word, uint32_t value, std::atomic<uint32_t>& sleeping);

// A fork leaves only the forking thread in the child: every record of a
// thread it inherited names a thread that is not there. The generation,
// counted up in every child, tells them apart.
uint32_t forkGeneration();

}  // namespace ravlin

// The library's own threads: starting one, and waiting between them on a
// word one side changes and the other waits on, spinning a while before it
// sleeps on a futex.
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

// Waits until `word` differs from `seen` and returns its new value, spinning
// `spin` nanoseconds first. `sleeping` tells the other side that a wake-up
// is needed.
uint32_t awaitChange(std::atomic<uint32_t>& word, uint32_t seen, std::atomic<uint32_t>& sleeping, uint64_t spin);

// Stores `value` and wakes the waiter if it sleeps. Either the waiter sees
// the new value before it sleeps or this sees it sleeping: both accesses are
// sequentially consistent on each side.
void publish(std::atomic<uint32_t>& word, uint32_t value, std::atomic<uint32_t>& sleeping);

// A fork leaves only the forking thread in the child: every record of a
// thread it inherited names a thread that is not there. The generation,
// counted up in every child, tells them apart.
uint32_t forkGeneration();

}  // namespace ravlin

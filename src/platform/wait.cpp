/*
 * Starts the library's threads and carries the spin-then-sleep handshake between two of them:
 * awaitChange spins within its SpinBudget, then raises `sleeping` and waits on the futex, while
 * publish stores the word and wakes only when `sleeping` is raised. SpinBudget::learn tunes the
 * spin from each wait that ended asleep. A counter bumped in each forked child tells thread
 * records from before the fork apart.
 */
#include "platform/wait.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace ravlin {

namespace {

void countFork() noexcept;

std::atomic<uint32_t>& generationWord() {
  static std::atomic<uint32_t> generation{0};
  // Registered once, at the first call; only the child hook is set, and it bumps the generation.
  static const bool registered = pthread_atfork(nullptr, nullptr, countFork) == 0;
  (void)registered;
  return generation;
}

void countFork() noexcept { generationWord().fetch_add(1, std::memory_order_relaxed); }

}  // namespace

bool startThread(pthread_t* thread, size_t stackBytes, void* (*body)(void*), void* arg) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  const bool ok = pthread_attr_setstacksize(&attr, stackBytes) == 0 && pthread_create(thread, &attr, body, arg) == 0;
  pthread_attr_destroy(&attr);
  return ok;
}

uint32_t forkGeneration() { return generationWord().load(std::memory_order_relaxed); }

void futexWait(std::atomic<uint32_t>& word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWakeAll(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

uint64_t nowNanos() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

void SpinBudget::learn(uint64_t waited, bool slept) {
  if (!slept) return;
  if (waited <= kMaxNanos) {
    // A longer spin would have seen it.
    const uint32_t grown = nanos_ < kStepNanos ? kStepNanos : nanos_ * 2;
    nanos_ = grown < kMaxNanos ? grown : kMaxNanos;
  } else {
    // Halved when the sleep outlasted the cap: 8000 becomes 4000, while 1000 falls to 0 and
    // spinning stops.
    nanos_ = nanos_ / 2 < kStepNanos ? 0 : nanos_ / 2;
  }
}

uint32_t awaitChange(std::atomic<uint32_t>& word, uint32_t seen, std::atomic<uint32_t>& sleeping, SpinBudget& spin) {
  uint32_t value = word.load(std::memory_order_acquire);
  if (value != seen) return value;
  const uint64_t start = nowNanos();
  const uint64_t until = start + spin.nanos();
  uint64_t now = start;
  while (now < until) {
    // The clock is read only once every 16 pauses.
    for (int round = 0; round < 16; ++round) {
      cpuPause();
      value = word.load(std::memory_order_acquire);
      if (value != seen) {
        spin.learn(nowNanos() - start, false);
        return value;
      }
    }
    now = nowNanos();
  }
  // This seq_cst store before the seq_cst reload pairs with publish's store then load: either this
  // sees the new value or publish sees the flag. The loop also covers a futex that returns early.
  sleeping.store(1, std::memory_order_seq_cst);
  while ((value = word.load(std::memory_order_seq_cst)) == seen) futexWait(word, seen);
  sleeping.store(0, std::memory_order_relaxed);
  spin.learn(nowNanos() - start, true);
  return value;
}

void publish(std::atomic<uint32_t>& word, uint32_t value, std::atomic<uint32_t>& sleeping) {
  word.store(value, std::memory_order_seq_cst);
  if (sleeping.load(std::memory_order_seq_cst) != 0) futexWakeAll(word);
}

}  // namespace ravlin

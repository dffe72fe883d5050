#include "platform/helpers.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/check.h"
#include "platform/wait.h"

namespace ravlin {

namespace {

// Helpers run short, flat work: reading, hashing, validating (two stacks
// of 64 KiB), collecting table rows.
constexpr size_t kHelperStackBytes = size_t{1} << 20;

std::atomic<size_t>& busyThreads() {
  static std::atomic<size_t> busy{0};
  return busy;
}

// Takes one idle core, if there is one.
bool claimCore() {
  std::atomic<size_t>& busy = busyThreads();
  const size_t cores = usableCores();
  size_t now = busy.load(std::memory_order_relaxed);
  while (now < cores) {
    if (busy.compare_exchange_weak(now, now + 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

void returnCore() { busyThreads().fetch_sub(1, std::memory_order_relaxed); }

// A run of tasks: the helpers and the caller take task indices from `next`.
struct TaskRun {
  void (*task)(void*, size_t);
  void* context;
  size_t count;
  std::atomic<size_t> next{0};
};

void runTaskLoop(TaskRun& run) {
  for (;;) {
    const size_t i = run.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= run.count) return;
    run.task(run.context, i);
  }
}

constexpr size_t kMaxPooled = 64;

// A helper's part in the run it was handed. The caller posts it; the helper
// enters it when it wakes, unless the caller, done first, has cancelled it:
// a helper the system has not run yet holds up nobody.
enum HelperState : uint32_t { kPosted, kEntered, kCancelled, kDone };

struct PooledHelper {
  pthread_t thread{};
  std::atomic<uint32_t> posted{0};
  std::atomic<uint32_t> sleeping{0};
  std::atomic<uint32_t> state{kDone};
  std::atomic<uint32_t> callerSleeping{0};
  // A parked helper may be handed its next run soon (a conversion hands out
  // several in a row), and a caller may find it finishing its last task.
  SpinBudget helperSpin;
  SpinBudget callerSpin;
  TaskRun* run = nullptr;
  // Read by the helper after every wake, also one whose run was cancelled
  // and so synchronised with nobody: atomic, as the pool's end writes it.
  std::atomic<bool> stop{false};
};

void* pooledMain(void* arg) {
  PooledHelper& h = *static_cast<PooledHelper*>(arg);
  uint32_t seen = 0;
  for (;;) {
    seen = awaitChange(h.posted, seen, h.sleeping, h.helperSpin);
    if (h.stop.load(std::memory_order_acquire)) return nullptr;
    uint32_t expected = kPosted;
    if (!h.state.compare_exchange_strong(expected, kEntered, std::memory_order_acq_rel)) continue;
    runTaskLoop(*h.run);
    publish(h.state, kDone, h.callerSleeping);
  }
}

// The helpers of the threads that run tasks, a conversion's worker: started
// as runs first need them, parked between runs, and joined when that thread
// ends, as its worker is when the calling thread ends.
struct HelperPool {
  PooledHelper* helpers[kMaxPooled] = {};
  size_t count = 0;
  uint32_t generation = forkGeneration();

  // Helper `i`, started if it is not yet; null when it cannot be.
  PooledHelper* helper(size_t i) {
    if (generation != forkGeneration()) {
      // A forked child: the helpers are not there. Their records stay.
      count = 0;
      generation = forkGeneration();
    }
    if (i < count) return helpers[i];
    if (i != count || i == kMaxPooled) return nullptr;
    void* memory = std::malloc(sizeof(PooledHelper));
    if (memory == nullptr) return nullptr;
    auto* h = new (memory) PooledHelper();
    if (!startThread(&h->thread, kHelperStackBytes, pooledMain, h)) {
      h->~PooledHelper();
      std::free(h);
      return nullptr;
    }
    helpers[count++] = h;
    return h;
  }

  ~HelperPool() {
    if (generation != forkGeneration()) return;
    for (size_t i = 0; i < count; ++i) {
      PooledHelper* h = helpers[i];
      h->stop.store(true, std::memory_order_release);
      publish(h->posted, h->posted.load(std::memory_order_relaxed) + 1, h->sleeping);
      // A join that fails means the handle is wrong: only a bug can do that.
      RV_CHECK(pthread_join(h->thread, nullptr) == 0);
      h->~PooledHelper();
      std::free(h);
    }
  }
};

thread_local HelperPool helperPool;

}  // namespace

size_t usableCores() {
  static const size_t cores = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return size_t{1};
    const int n = CPU_COUNT(&set);
    return n > 0 ? static_cast<size_t>(n) : size_t{1};
  }();
  return cores;
}

size_t idleCores() {
  const size_t cores = usableCores();
  const size_t busy = busyThreads().load(std::memory_order_relaxed);
  return busy < cores ? cores - busy : 0;
}

BusyThread::BusyThread() { busyThreads().fetch_add(1, std::memory_order_relaxed); }
BusyThread::~BusyThread() { returnCore(); }

void runTasks(size_t count, size_t maxHelpers, void (*task)(void*, size_t), void* context) {
  TaskRun run;
  run.task = task;
  run.context = context;
  run.count = count;
  size_t wanted = count > 0 ? count - 1 : 0;
  if (wanted > maxHelpers) wanted = maxHelpers;
  if (wanted > kMaxPooled) wanted = kMaxPooled;
  if (wanted == 0) {
    // The pool is the thread's own: its first use has the C library set up
    // the thread's storage, and a heap for it, which one task has no use for.
    runTaskLoop(run);
    return;
  }
  HelperPool& pool = helperPool;
  size_t posted = 0;
  while (posted < wanted && claimCore()) {
    PooledHelper* h = pool.helper(posted);
    if (h == nullptr) {
      returnCore();
      break;
    }
    h->run = &run;
    h->state.store(kPosted, std::memory_order_release);
    publish(h->posted, h->posted.load(std::memory_order_relaxed) + 1, h->sleeping);
    ++posted;
  }
  runTaskLoop(run);
  // No task is left to take: a helper that has not entered the run never
  // will, and one that has is finishing its last task.
  for (size_t i = 0; i < posted; ++i) {
    PooledHelper& h = *pool.helpers[i];
    uint32_t expected = kPosted;
    if (!h.state.compare_exchange_strong(expected, kCancelled, std::memory_order_acq_rel)) {
      awaitChange(h.state, kEntered, h.callerSleeping, h.callerSpin);
    }
    returnCore();
  }
}

}  // namespace ravlin

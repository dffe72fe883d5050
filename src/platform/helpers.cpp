#include "platform/helpers.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "core/check.h"

namespace ravlin {

namespace {

// Helpers run short, flat work (hashing, rendering rows, touching pages).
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

constexpr size_t kMaxTaskHelpers = 16;

// What became of one helper a run started.
enum HelperState : uint8_t {
  kHelperWaiting,  // not run yet
  kHelperRunning,  // taking tasks
  kHelperEnded,    // out of tasks, its core given back
  kHelperDropped,  // every task was taken before it ran: the caller gave
                   // its core back and did not wait for it
};

// Shared by the caller and the helpers it started; the last to let go
// frees it. A dropped helper reads nothing but its state: the caller may
// have returned, and the tasks' context with it, by the time it runs.
struct TaskRun {
  void (*task)(void*, size_t);
  void* context;
  size_t count;
  std::atomic<size_t> next{0};
  std::atomic<size_t> holders{1};
  // A helper takes the next state as it runs: which one is no matter, only
  // that each is taken by one helper and the caller counts them.
  std::atomic<size_t> arrived{0};
  std::atomic<uint8_t> helpers[kMaxTaskHelpers] = {};
};

void letGo(TaskRun* run) {
  if (run->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    run->~TaskRun();
    std::free(run);
  }
}

void runTaskLoop(TaskRun& run) {
  for (;;) {
    const size_t i = run.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= run.count) return;
    run.task(run.context, i);
  }
}

void* taskHelperMain(void* arg) {
  auto* run = static_cast<TaskRun*>(arg);
  std::atomic<uint8_t>& state = run->helpers[run->arrived.fetch_add(1, std::memory_order_relaxed)];
  uint8_t expected = kHelperWaiting;
  if (state.compare_exchange_strong(expected, kHelperRunning, std::memory_order_acquire)) {
    runTaskLoop(*run);
    returnCore();
    state.store(kHelperEnded, std::memory_order_release);
    state.notify_one();
  }
  letGo(run);
  return nullptr;
}

// Starts one more helper on `run`, detached, when a core is idle.
bool startTaskHelper(TaskRun* run) {
  if (!claimCore()) return false;
  run->holders.fetch_add(1, std::memory_order_relaxed);
  pthread_attr_t attr;
  bool ok = pthread_attr_init(&attr) == 0;
  if (ok) {
    pthread_t thread;
    ok = pthread_attr_setstacksize(&attr, kHelperStackBytes) == 0 &&
         pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
         pthread_create(&thread, &attr, taskHelperMain, run) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!ok) {
    run->holders.fetch_sub(1, std::memory_order_relaxed);
    returnCore();
  }
  return ok;
}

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

BusyThread::BusyThread() { busyThreads().fetch_add(1, std::memory_order_relaxed); }
BusyThread::~BusyThread() { returnCore(); }

void* HelperThread::main(void* self) {
  auto* h = static_cast<HelperThread*>(self);
  h->body_(h->context_);
  return nullptr;
}

bool HelperThread::start(void (*body)(void*), void* context) {
  RV_CHECK(!started_);
  if (!claimCore()) return false;
  body_ = body;
  context_ = context;
  pthread_attr_t attr;
  bool ok = pthread_attr_init(&attr) == 0;
  if (ok) {
    ok = pthread_attr_setstacksize(&attr, kHelperStackBytes) == 0 && pthread_create(&thread_, &attr, main, this) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!ok) {
    returnCore();
    return false;
  }
  started_ = true;
  return true;
}

void HelperThread::join() {
  if (!started_) return;
  // A join that fails means the handle is wrong: only a bug can do that.
  RV_CHECK(pthread_join(thread_, nullptr) == 0);
  started_ = false;
  returnCore();
}

void runTasks(size_t count, size_t maxHelpers, void (*task)(void*, size_t), void* context) {
  size_t wanted = count > 0 ? count - 1 : 0;
  if (wanted > maxHelpers) wanted = maxHelpers;
  if (wanted > kMaxTaskHelpers) wanted = kMaxTaskHelpers;
  // Conversions side by side keep every core: they pay nothing for helpers.
  if (busyThreads().load(std::memory_order_relaxed) >= usableCores()) wanted = 0;
  void* memory = wanted > 0 ? std::malloc(sizeof(TaskRun)) : nullptr;
  if (memory == nullptr) {
    for (size_t i = 0; i < count; ++i) task(context, i);
    return;
  }
  auto* run = new (memory) TaskRun;
  run->task = task;
  run->context = context;
  run->count = count;
  size_t started = 0;
  while (started < wanted && startTaskHelper(run)) ++started;
  runTaskLoop(*run);
  // Every task is taken. A helper that has not run yet never will take one:
  // it is dropped and its core given back at once, since on a busy machine
  // its first turn can be milliseconds away. One that runs is waited for,
  // as it may be at a task.
  for (size_t h = 0; h < started; ++h) {
    std::atomic<uint8_t>& state = run->helpers[h];
    uint8_t seen = kHelperWaiting;
    if (state.compare_exchange_strong(seen, kHelperDropped, std::memory_order_acquire)) {
      returnCore();
      continue;
    }
    while (seen != kHelperEnded) {
      state.wait(seen, std::memory_order_acquire);
      seen = state.load(std::memory_order_acquire);
    }
  }
  letGo(run);
}

}  // namespace ravlin

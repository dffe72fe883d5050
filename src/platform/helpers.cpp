#include "platform/helpers.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>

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

struct TaskRun {
  void (*task)(void*, size_t);
  void* context;
  size_t count;
  std::atomic<size_t> next{0};
};

void runTaskLoop(void* arg) {
  auto& run = *static_cast<TaskRun*>(arg);
  for (;;) {
    const size_t i = run.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= run.count) return;
    run.task(run.context, i);
  }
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

size_t idleCores() {
  const size_t cores = usableCores();
  const size_t busy = busyThreads().load(std::memory_order_relaxed);
  return busy < cores ? cores - busy : 0;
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
  TaskRun run;
  run.task = task;
  run.context = context;
  run.count = count;
  constexpr size_t kMaxHelpers = 16;
  HelperThread helpers[kMaxHelpers];
  size_t wanted = count > 0 ? count - 1 : 0;
  if (wanted > maxHelpers) wanted = maxHelpers;
  if (wanted > kMaxHelpers) wanted = kMaxHelpers;
  for (size_t h = 0; h < wanted; ++h) {
    if (!helpers[h].start(runTaskLoop, &run)) break;
  }
  runTaskLoop(&run);
  for (HelperThread& h : helpers) h.join();
}

}  // namespace ravlin

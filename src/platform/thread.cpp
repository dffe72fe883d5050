#include "platform/thread.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "core/check.h"
#include "platform/helpers.h"
#include "platform/wait.h"

namespace ravlin {

namespace {

struct Worker {
  pthread_t thread{};
  BlockCache* cache = nullptr;
  // The caller counts calls in `posted`, the worker finished ones in
  // `finished`; the body and its context are read once a call is posted.
  std::atomic<uint32_t> posted{0};
  std::atomic<uint32_t> finished{0};
  std::atomic<uint32_t> workerSleeping{0};
  std::atomic<uint32_t> callerSleeping{0};
  // Each side learns how long to spin: a small conversion can end, and a
  // caller converting many documents ask again, sooner than a sleeping
  // thread is woken.
  SpinBudget workerSpin;
  SpinBudget callerSpin;
  void (*body)(void*, BlockCache&) = nullptr;
  void* context = nullptr;
  bool stop = false;
};

void* workerMain(void* arg) {
  Worker& w = *static_cast<Worker*>(arg);
  uint32_t seen = 0;
  for (;;) {
    seen = awaitChange(w.posted, seen, w.workerSleeping, w.workerSpin);
    if (w.stop) return nullptr;
    {
      // Helpers a conversion starts take only the cores no worker holds.
      BusyThread busy;
      w.body(w.context, *w.cache);
    }
    publish(w.finished, seen, w.callerSleeping);
  }
}

Worker* startWorker() {
  void* memory = std::malloc(sizeof(Worker));
  if (memory == nullptr) return nullptr;
  auto* w = new (memory) Worker();
  w->cache = BlockCache::create();
  if (w->cache == nullptr || !startThread(&w->thread, kWorkerStackBytes, workerMain, w)) {
    if (w->cache != nullptr) w->cache->drop();
    w->~Worker();
    std::free(w);
    return nullptr;
  }
  return w;
}

void stopWorker(Worker* w) {
  w->stop = true;
  publish(w->posted, w->posted.load(std::memory_order_relaxed) + 1, w->workerSleeping);
  // A join that fails means the handle is wrong: only a bug can do that.
  RV_CHECK(pthread_join(w->thread, nullptr) == 0);
  w->cache->drop();
  w->~Worker();
  std::free(w);
}

// The calling thread's worker; joined when the calling thread ends. While
// this record has a worker to join, the system keeps the library loaded.
struct WorkerOfThread {
  Worker* worker = nullptr;
  uint32_t generation = 0;
  ~WorkerOfThread() {
    if (worker != nullptr && generation == forkGeneration()) stopWorker(worker);
  }
};

thread_local WorkerOfThread workerOfThread;

}  // namespace

bool runOnWorkerThread(void (*body)(void*, BlockCache&), void* context) {
  WorkerOfThread& mine = workerOfThread;
  const uint32_t generation = forkGeneration();
  if (mine.worker != nullptr && mine.generation != generation) mine.worker = nullptr;
  if (mine.worker == nullptr) {
    mine.worker = startWorker();
    if (mine.worker == nullptr) return false;
    mine.generation = generation;
  }
  Worker& w = *mine.worker;
  w.body = body;
  w.context = context;
  const uint32_t call = w.posted.load(std::memory_order_relaxed) + 1;
  publish(w.posted, call, w.workerSleeping);
  awaitChange(w.finished, call - 1, w.callerSleeping, w.callerSpin);
  return true;
}

}  // namespace ravlin

// Helper threads: a conversion may hand parts of its work to idle cores.
//
// The process counts its busy threads: the workers in a call and the
// helpers at work. A helper starts only while that count is below the
// cores the process may run on, so conversions running side by side, which
// keep the cores busy already, run on their workers alone; work given to a
// helper that could not start is done by the thread that asked.
#pragma once

#include <pthread.h>

#include <cstddef>

namespace ravlin {

// Counts the calling thread as busy for the life of the record: a worker
// for the length of a call.
class BusyThread {
 public:
  BusyThread();
  ~BusyThread();
  BusyThread(const BusyThread&) = delete;
  BusyThread& operator=(const BusyThread&) = delete;
};

// One helper thread, started by start() and waited for by join() (or the
// destructor).
class HelperThread {
 public:
  HelperThread() = default;
  ~HelperThread() { join(); }
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;

  // Runs `body(context)` on a new thread when a core is idle. False when
  // none is or the thread could not be started: the body has not run, and
  // the caller does its work.
  bool start(void (*body)(void* context), void* context);
  void join();
  bool started() const { return started_; }

 private:
  static void* main(void* self);
  pthread_t thread_{};
  void (*body_)(void*) = nullptr;
  void* context_ = nullptr;
  bool started_ = false;
};

// Runs `task(context, i)` once for every i below `count`, on the calling
// thread and on up to `maxHelpers` helpers while cores are idle, each
// taking the next task not yet taken; returns once all have run. Tasks must
// be independent of one another and of the order they run in.
void runTasks(size_t count, size_t maxHelpers, void (*task)(void* context, size_t index), void* context);

// Cores the process may run on (at least 1).
size_t usableCores();

}  // namespace ravlin

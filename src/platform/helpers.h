// Helper threads: a conversion may hand parts of its work to idle cores.
//
// The process counts its busy threads: the workers in a call and the
// helpers at work. A helper starts only while that count is below the
// cores the process may run on, so conversions running side by side, which
// keep the cores busy already, run on their workers alone; work given to a
// helper that could not start is done by the thread that asked.
#pragma once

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

// Runs `task(context, i)` once for every i below `count`, on the calling
// thread and on up to `maxHelpers` helpers while cores are idle, each
// taking the next task not yet taken; returns once all have run. Tasks must
// be independent of one another and of the order they run in.
void runTasks(size_t count, size_t maxHelpers, void (*task)(void* context, size_t index), void* context);

// Cores the process may run on (at least 1).
size_t usableCores();

// Cores no busy thread of the process holds at the moment: a hint, which
// the next start or end of a worker or helper makes stale.
size_t idleCores();

}  // namespace ravlin

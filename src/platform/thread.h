// The worker thread conversions run on: one per calling thread, started by
// its first call and reused by every later one.
#pragma once

#include <cstddef>

#include "platform/allocator.h"

namespace ravlin {

inline constexpr size_t kWorkerStackBytes = 16u * 1024u * 1024u;

// Runs `body(context, cache)` on the calling thread's worker, a thread with a
// 16 MiB stack, and waits for it to end; `cache` is that worker's block
// cache, which the body may retain beyond the call. False when the worker
// could not be started (the body never ran).
//
// The worker waits for the next call between calls and ends when its
// calling thread ends (it is joined then); calls from several threads run on
// several workers at once. In the child of a fork the worker of the forking
// thread does not exist: its first call there starts a new one and leaves
// the old record behind.
bool runOnWorkerThread(void (*body)(void* context, BlockCache& cache), void* context);

}  // namespace ravlin

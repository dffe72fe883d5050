// The one worker thread a conversion runs on.
#pragma once

#include <cstddef>

namespace ravlin {

inline constexpr size_t kWorkerStackBytes = 16u * 1024u * 1024u;

// Runs `body(context)` on a new thread with a 16 MiB stack and waits for it to
// end. False when the thread could not be started (the body never ran).
bool runOnWorkerThread(void (*body)(void*), void* context);

}  // namespace ravlin

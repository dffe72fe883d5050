#include "platform/held_signals.h"

#include <pthread.h>

#include <initializer_list>

namespace ravlin {

HeldSignals::HeldSignals() {
  sigset_t held;
  sigfillset(&held);
  // A fault blocked while it happens is not held: the kernel ends the
  // process without a handler or a core of use.
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&held, fault);
  held_ = pthread_sigmask(SIG_BLOCK, &held, &saved_) == 0;
}

HeldSignals::~HeldSignals() {
  if (held_) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace ravlin

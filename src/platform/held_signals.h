// A short sequence of file steps that must not stop halfway: while a
// HeldSignals lives, the asynchronous signals sent to the calling thread
// wait, and arrive when it ends.
#pragma once

#include <signal.h>

namespace ravlin {

// Blocks every signal a thread can be sent from outside (Ctrl-C, a
// termination request, another thread's signal to this one) on the calling
// thread; the signals that report a fault of this thread itself stay
// deliverable, since a blocked fault ends the process at once. The
// destructor gives the thread back its mask as it was, so a signal that
// came in between is handled then, and one the caller had blocked stays
// blocked. Only this thread's mask changes: a signal sent to the process is
// taken meanwhile by another of its threads that accepts it.
//
// Create and destroy on one thread. Holding is best effort: when the mask
// cannot be changed the steps simply run unheld.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t saved_;
  bool held_ = false;
};

}  // namespace ravlin

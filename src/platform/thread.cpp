#include "platform/thread.h"

#include <pthread.h>

#include "core/check.h"

namespace ravlin {

namespace {

struct Start {
  void (*body)(void*);
  void* context;
};

void* trampoline(void* arg) {
  auto* start = static_cast<Start*>(arg);
  start->body(start->context);
  return nullptr;
}

}  // namespace

bool runOnWorkerThread(void (*body)(void*), void* context) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, kWorkerStackBytes) == 0;
  pthread_t thread;
  Start start{body, context};
  ok = ok && pthread_create(&thread, &attr, trampoline, &start) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  // A join that fails means the handle is wrong: only a bug can do that.
  RV_CHECK(pthread_join(thread, nullptr) == 0);
  return true;
}

}  // namespace ravlin

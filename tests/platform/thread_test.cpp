#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/process_threads.h"

namespace ravlin {
namespace {

struct Seen {
  pthread_t thread{};
  size_t stack = 0;
  BlockCache* cache = nullptr;
};

void record(void* context, BlockCache& cache) {
  auto* seen = static_cast<Seen*>(context);
  seen->thread = pthread_self();
  seen->cache = &cache;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &seen->stack);
    pthread_attr_destroy(&attr);
  }
}

// One calling thread's calls all run on one worker of its own, with a stack
// of 16 MiB and one block cache; another calling thread has another.
TEST(WorkerThread, EachCallingThreadKeepsItsOwnWorker) {
  Seen first, second;
  ASSERT_TRUE(runOnWorkerThread(record, &first));
  ASSERT_TRUE(runOnWorkerThread(record, &second));
  EXPECT_FALSE(pthread_equal(first.thread, pthread_self()));
  EXPECT_TRUE(pthread_equal(first.thread, second.thread));
  EXPECT_EQ(first.cache, second.cache);
  EXPECT_GE(first.stack, kWorkerStackBytes);

  Seen other;
  std::thread([&] { ASSERT_TRUE(runOnWorkerThread(record, &other)); }).join();
  EXPECT_FALSE(pthread_equal(other.thread, first.thread));
  EXPECT_NE(other.cache, first.cache);
}

// A calling thread's worker ends with it: many short-lived callers leave no
// thread behind.
TEST(WorkerThread, EndsWithItsCallingThread) {
  Seen warm;
  ASSERT_TRUE(runOnWorkerThread(record, &warm));
  const size_t before = threadsOfProcess();
  for (int i = 0; i < 20; ++i) {
    std::thread([] {
      Seen seen;
      EXPECT_TRUE(runOnWorkerThread(record, &seen));
    }).join();
  }
  EXPECT_EQ(threadsOfProcessAfterJoins(before), before);
}

// Several callers at once each wait for their own call only.
TEST(WorkerThread, CallsFromManyThreadsRunTogether) {
  std::atomic<int> calls{0};
  auto count = [](void* context, BlockCache&) { static_cast<std::atomic<int>*>(context)->fetch_add(1); };
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) ASSERT_TRUE(runOnWorkerThread(count, &calls));
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(calls.load(), 8 * 500);
}

// The child of a fork has no worker thread of its parent's: its first call
// starts one of its own and runs.
TEST(WorkerThread, AForkedChildStartsItsOwnWorker) {
  Seen parent;
  ASSERT_TRUE(runOnWorkerThread(record, &parent));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Seen seen;
    const bool ran = runOnWorkerThread(record, &seen) && !pthread_equal(seen.thread, pthread_self());
    _exit(ran ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Seen again;
  ASSERT_TRUE(runOnWorkerThread(record, &again));
  EXPECT_TRUE(pthread_equal(parent.thread, again.thread));
}

}  // namespace
}  // namespace ravlin

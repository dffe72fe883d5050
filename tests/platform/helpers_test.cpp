#include "platform/helpers.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/process_threads.h"

namespace ravlin {
namespace {

struct Tally {
  std::vector<std::atomic<int>> runs;
  std::atomic<int> otherThreads{0};
  pthread_t caller = pthread_self();
  explicit Tally(size_t n) : runs(n) {}
};

void countRun(void* context, size_t i) {
  auto& t = *static_cast<Tally*>(context);
  t.runs[i].fetch_add(1);
  if (!pthread_equal(pthread_self(), t.caller)) t.otherThreads.fetch_add(1);
}

// Every task runs exactly once whatever the helpers allowed, none included.
TEST(HelperThreads, EveryTaskRunsOnce) {
  for (size_t count : {0u, 1u, 2u, 7u, 100u}) {
    for (size_t helpers : {0u, 1u, 3u, 64u}) {
      Tally tally(count);
      runTasks(count, helpers, countRun, &tally);
      for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(tally.runs[i].load(), 1) << count << " " << helpers << " " << i;
      }
      if (helpers == 0) {
        EXPECT_EQ(tally.otherThreads.load(), 0);
      }
    }
  }
}

// A helper starts only while a core is idle: with every core held by a
// busy thread none does, and the caller does the work itself.
TEST(HelperThreads, NoHelperWithoutAnIdleCore) {
  std::vector<std::unique_ptr<BusyThread>> held;
  for (size_t i = 0; i < usableCores(); ++i) {
    EXPECT_EQ(idleCores(), usableCores() - i);
    held.push_back(std::make_unique<BusyThread>());
  }
  EXPECT_EQ(idleCores(), 0u);
  Tally tally(5);
  runTasks(5, 4, countRun, &tally);
  EXPECT_EQ(tally.otherThreads.load(), 0);
  for (auto& r : tally.runs) EXPECT_EQ(r.load(), 1);
}

// The cores helpers take come back, whether they ran tasks or were
// cancelled before they had a turn.
TEST(HelperThreads, CoresComeBack) {
  for (int round = 0; round < 200; ++round) {
    Tally tally(4);
    runTasks(4, 3, countRun, &tally);
  }
  EXPECT_EQ(idleCores(), usableCores());
}

void countSlowRun(void* context, size_t i) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  countRun(context, i);
}

// The helpers of a thread's runs are kept between runs and joined when that
// thread ends: a thread that ran tasks leaves no thread behind.
TEST(HelperThreads, HelpersEndWithTheirThread) {
  if (usableCores() < 2) GTEST_SKIP() << "one core";
  const size_t before = threadsOfProcess();
  std::atomic<int> otherThreads{0};
  std::thread runner([&] {
    for (int round = 0; round < 5; ++round) {
      Tally tally(16);
      runTasks(16, 3, countSlowRun, &tally);
      for (auto& r : tally.runs) ASSERT_EQ(r.load(), 1);
      otherThreads += tally.otherThreads.load();
    }
  });
  runner.join();
  EXPECT_EQ(threadsOfProcessAfterJoins(before), before);
  // Tasks of a millisecond leave helpers time to take some.
  EXPECT_GT(otherThreads.load(), 0);
}

}  // namespace
}  // namespace ravlin

// The threads that answer requests: every request in progress has one, however many block
// at once, and a refused thread is reported rather than lost.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "server/workers.h"
#include "support/thread_refusals.h"

namespace {

// Waits until `done` holds, for ten seconds at most.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// Never destroyed, as in the program: its threads outlive any scope.
fd::Workers& newWorkers() { return *new fd::Workers; }

}  // namespace

TEST(Workers, EveryBlockedTaskHasAThreadOfItsOwn) {
  fd::Workers& workers = newWorkers();
  constexpr int kTasks = 40;
  std::atomic<int> started{0}, finished{0};
  std::atomic<bool> release{false};
  // Each task blocks until all have started: a pool of fewer threads would never get there.
  for (int round = 0; round < 2; ++round) {
    started = finished = 0;
    release = false;
    for (int i = 0; i < kTasks; ++i)
      ASSERT_TRUE(workers.run([&] {
        ++started;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++finished;
      }));
    EXPECT_TRUE(eventually([&] { return started == kTasks; }));
    release = true;
    EXPECT_TRUE(eventually([&] { return finished == kTasks; }));
  }
}

TEST(Workers, ARefusedThreadIsReported) {
  fd::Workers& workers = newWorkers();
  refuseThreadsAfter(0);
  EXPECT_FALSE(workers.run([] {}));
  refuseThreadsAfter(-1);
  std::atomic<bool> ran{false};
  ASSERT_TRUE(workers.run([&] { ran = true; }));
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

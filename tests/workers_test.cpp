// The threads that answer requests: every request in progress has one, however many block
// at once, and a task refused a thread waits for one rather than being lost.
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

TEST(Workers, ATaskRefusedAThreadWaitsForOne) {
  fd::Workers& workers = newWorkers();
  refuseThreadsAfter(0);
  std::atomic<bool> waited{false};
  EXPECT_FALSE(workers.run([&] { waited = true; }));
  EXPECT_FALSE(workers.retry());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(waited);
  refuseThreadsAfter(-1);
  EXPECT_TRUE(workers.retry());
  EXPECT_TRUE(eventually([&] { return waited.load(); }));
  // A busy thread takes the task that waits when it is done.
  std::atomic<bool> release{false}, second{false};
  ASSERT_TRUE(workers.run([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  refuseThreadsAfter(0);
  EXPECT_FALSE(workers.run([&] { second = true; }));
  release = true;
  EXPECT_TRUE(eventually([&] { return second.load(); }));
  refuseThreadsAfter(-1);
}

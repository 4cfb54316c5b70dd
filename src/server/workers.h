#pragma once
// The threads that answer requests once they have been read: one for each request in
// progress (the folder dialog, the thumbnail slots and the deletion block theirs by design).
// A thread that is done takes the next task that waits; beyond the first two, one that has
// waited a second with nothing to do ends. When the system gives no new thread, a task
// waits for the first one that comes free: no task is ever run elsewhere, or dropped.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace fd {

// Lives as long as the process: its threads are never joined.
class Workers {
 public:
  // Runs `task` on a waiting thread, or on a new one. False when the system gave no thread:
  // the task then waits for a busy thread to finish, or for retry().
  bool run(std::function<void()> task);
  // Asks the system again for threads for the tasks that wait without one; true when none
  // is left waiting.
  bool retry();

 private:
  void work();
  // Starts threads until every task has one; false when the system refuses. Holds mu_.
  bool startThreads();

  static constexpr size_t kKept = 2;
  static constexpr std::chrono::seconds kLinger{1};
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  size_t threads_ = 0, waiting_ = 0, starting_ = 0;
};

}  // namespace fd

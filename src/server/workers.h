#pragma once
// The threads that answer requests once their header is in: one for each request in
// progress (the folder dialog, the thumbnail slots and the deletion block theirs by
// design). A thread that is done waits for the next request; beyond the first two, one
// that has waited a second with nothing to do ends.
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
  // Runs `task` on a waiting thread, or on a new one; false when the system gives none.
  bool run(std::function<void()> task);

 private:
  void work();

  static constexpr size_t kKept = 2;
  static constexpr std::chrono::seconds kLinger{1};
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  size_t threads_ = 0, waiting_ = 0;
};

}  // namespace fd

#pragma once
// Helper threads for the stages of a scan, without depending on getting them.
#include <cstddef>
#include <functional>
#include <memory>

namespace fd {

// Tasks running on helper threads. The threads are kept for a few seconds after their task
// and reused: a scan runs several short stages one after another, and a new thread (with its
// own allocator arena and buffers to touch) costs more than some of those stages.
class Helpers {
 public:
  Helpers();
  ~Helpers();  // waits for the tasks
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;

  // Runs `fn` on up to `count` helper threads at once and returns on how many it started.
  // When the system refuses a thread (its limits reached), no more are tried: the caller goes
  // on with those it got, or does the work on its own thread. Each task starts at once.
  size_t start(size_t count, const std::function<void()>& fn);
  // Returns when every task started so far has returned.
  void wait();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Ends the helper threads that wait for a task, and returns once they have: the next tasks
// start on new threads. For tests of what happens when no thread is to be had.
void endIdleHelpers();

// Calls fn(i) for every i below n, spread over the calling thread and up to workers − 1
// more, in runs of `run` consecutive indices (small calls want long runs, large ones short).
// Returns when every call has returned.
void forEachIndex(size_t n, int workers, const std::function<void(size_t)>& fn, size_t run = 64);

}  // namespace fd

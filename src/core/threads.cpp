#include "core/threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace fd {

namespace {

// How long a helper thread waits for its next task before it ends.
constexpr auto kKeepIdle = std::chrono::seconds(5);

// Threads that take tasks as they come. A task is only queued while an idle thread is
// waiting for it, so no task ever waits behind another: each starts at once, on an idle
// thread or on a new one.
class Pool {
 public:
  struct Job {
    std::function<void()> task;
    std::function<void()> done;  // called once the thread counts as idle again
  };

  bool run(Job job) {
    {
      std::lock_guard lock(mu_);
      if (idle_ > queued_.size()) {
        queued_.push_back(std::move(job));
        ready_.notify_one();
        return true;
      }
    }
    try {
      std::thread([this, first = std::move(job)]() mutable { serve(std::move(first)); }).detach();
    } catch (const std::system_error&) {
      return false;  // no thread to be had
    }
    return true;
  }

  void endIdle() {
    std::unique_lock lock(mu_);
    ending_ = true;
    ready_.notify_all();
    gone_.wait(lock, [&] { return idle_ == 0; });
    ending_ = false;
  }

 private:
  void serve(Job job) {
    for (;;) {
      job.task();
      std::unique_lock lock(mu_);
      ++idle_;
      job.done();
      job = {};  // what it holds goes now, not when the thread ends
      ready_.wait_for(lock, kKeepIdle, [&] { return !queued_.empty() || ending_; });
      --idle_;
      if (queued_.empty()) {
        gone_.notify_all();
        return;
      }
      job = std::move(queued_.front());
      queued_.pop_front();
    }
  }

  std::mutex mu_;
  std::condition_variable ready_, gone_;
  std::deque<Job> queued_;
  size_t idle_ = 0;  // threads waiting for a task
  bool ending_ = false;
};

// Never destroyed: its threads may still be waiting when the process ends.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

struct Helpers::Shared {
  std::mutex mu;
  std::condition_variable done;
  size_t running = 0;
};

Helpers::Helpers() : shared_(std::make_shared<Shared>()) {}

Helpers::~Helpers() { wait(); }

size_t Helpers::start(size_t count, const std::function<void()>& fn) {
  size_t started = 0;
  for (; started < count; ++started) {
    {
      std::lock_guard lock(shared_->mu);
      ++shared_->running;
    }
    const bool ok = pool().run({fn, [s = shared_] {
                                  std::lock_guard lock(s->mu);
                                  if (--s->running == 0) s->done.notify_all();
                                }});
    if (!ok) {
      std::lock_guard lock(shared_->mu);
      --shared_->running;
      break;
    }
  }
  return started;
}

void Helpers::wait() {
  std::unique_lock lock(shared_->mu);
  shared_->done.wait(lock, [&] { return shared_->running == 0; });
}

void endIdleHelpers() { pool().endIdle(); }

void forEachIndex(size_t n, int workers, const std::function<void(size_t)>& fn, size_t run) {
  run = std::max<size_t>(run, 1);
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t from; (from = next.fetch_add(run)) < n;)
      for (size_t i = from; i < std::min(n, from + run); ++i) fn(i);
  };
  Helpers helpers;
  const size_t runs = (n + run - 1) / run;  // no more helpers than there are runs to take
  if (runs > 1) helpers.start(std::min(size_t(std::max(1, workers) - 1), runs - 1), work);
  work();
  helpers.wait();
}

}  // namespace fd

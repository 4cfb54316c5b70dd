#include "server/workers.h"

#include <system_error>
#include <thread>

namespace fd {

bool Workers::run(std::function<void()> task) {
  std::lock_guard lock(mu_);
  tasks_.push_back(std::move(task));
  if (waiting_ > 0) ready_.notify_one();  // one task, one thread woken: never a crowd for each
  return startThreads();
}

bool Workers::retry() {
  std::lock_guard lock(mu_);
  return startThreads();
}

bool Workers::startThreads() {
  // Waiting threads and those just started each take a task: the others need a new one.
  while (tasks_.size() > waiting_ + starting_) {
    try {
      std::thread([this] { work(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    ++threads_;
    ++starting_;
  }
  return true;
}

void Workers::work() {
  std::unique_lock lock(mu_);
  --starting_;
  for (;;) {
    if (tasks_.empty()) {
      ++waiting_;
      while (tasks_.empty()) {
        if (threads_ <= kKept) {
          ready_.wait(lock);
        } else if (ready_.wait_for(lock, kLinger) == std::cv_status::timeout && tasks_.empty() &&
                   threads_ > kKept) {
          --waiting_;
          --threads_;
          return;
        }
      }
      --waiting_;
    }
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what it holds goes before the lock is taken again
    lock.lock();
  }
}

}  // namespace fd

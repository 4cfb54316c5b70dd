#include "server/workers.h"

#include <system_error>
#include <thread>

namespace fd {

bool Workers::run(std::function<void()> task) {
  std::lock_guard lock(mu_);
  tasks_.push_back(std::move(task));
  if (waiting_ >= tasks_.size()) {
    ready_.notify_one();
    return true;
  }
  try {
    std::thread([this] { work(); }).detach();
  } catch (const std::system_error&) {
    tasks_.pop_back();  // no thread could have taken it: the lock is held
    return false;
  }
  ++threads_;
  return true;
}

void Workers::work() {
  std::unique_lock lock(mu_);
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

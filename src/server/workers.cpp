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
  return true;
}

void Workers::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (tasks_.empty()) {
      if (waiting_ >= kSpare) return;
      ++waiting_;
      ready_.wait(lock, [&] { return !tasks_.empty(); });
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

#include "core/threads.h"

#include <algorithm>
#include <atomic>
#include <system_error>

namespace fd {

size_t startThreads(std::vector<std::thread>& threads, size_t count, const std::function<void()>& fn) {
  size_t started = 0;
  try {
    threads.reserve(threads.size() + count);
    for (; started < count; ++started) threads.emplace_back(fn);
  } catch (const std::system_error&) {
    // No thread to be had: the ones started so far do the work.
  }
  return started;
}

void forEachIndex(size_t n, int workers, const std::function<void(size_t)>& fn, size_t run) {
  run = std::max<size_t>(run, 1);
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t from; (from = next.fetch_add(run)) < n;)
      for (size_t i = from; i < std::min(n, from + run); ++i) fn(i);
  };
  std::vector<std::thread> helpers;
  const size_t runs = (n + run - 1) / run;  // no more helpers than there are runs to take
  if (runs > 1) startThreads(helpers, std::min(size_t(std::max(1, workers) - 1), runs - 1), work);
  work();
  for (auto& t : helpers) t.join();
}

}  // namespace fd

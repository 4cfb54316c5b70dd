#include "core/threads.h"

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

}  // namespace fd

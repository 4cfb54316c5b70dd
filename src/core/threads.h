#pragma once
// Starting helper threads without depending on getting them.
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace fd {

// Starts up to `count` threads that each run `fn`, appends them to `threads` and returns how
// many started. When the system refuses a thread (its limits reached), no more are tried:
// the caller goes on with those it got, or does the work on its own thread.
size_t startThreads(std::vector<std::thread>& threads, size_t count, const std::function<void()>& fn);

}  // namespace fd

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

// Calls fn(i) for every i below n, spread over the calling thread and up to workers − 1
// more, in runs of `run` consecutive indices (small calls want long runs, large ones short).
// Returns when every call has returned.
void forEachIndex(size_t n, int workers, const std::function<void(size_t)>& fn, size_t run = 64);

}  // namespace fd

#pragma once
// Room for a test program that opens many connections: a descriptor for each, and for each
// server side too when the server runs in the test program.
#include <sys/resource.h>

#include <algorithm>

namespace fdtest {

// Raises the soft limit on open descriptors to at least `n` (the hard one too, where the
// test may); false when that cannot be had.
inline bool allowOpenFiles(rlim_t n) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur >= n) return true;
  lim.rlim_cur = std::max(n, lim.rlim_cur);
  lim.rlim_max = std::max(lim.rlim_cur, lim.rlim_max);
  return setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

}  // namespace fdtest

#pragma once
// Windows file times (100 ns steps since 1601) as the program's nanoseconds since 1970.
#include <cstdint>

namespace fd {

inline int64_t unixNanosFromFileTime(uint32_t low, uint32_t high) {
  constexpr int64_t kUnixEpochIn100ns = 116444736000000000;
  const int64_t t = int64_t((uint64_t(high) << 32) | low);
  return (t - kUnixEpochIn100ns) * 100;
}

}  // namespace fd

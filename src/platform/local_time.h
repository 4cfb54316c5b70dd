#pragma once
// Converting a point in time to calendar fields in local time.
#include <ctime>

namespace fd {

inline bool toLocalTime(std::time_t t, std::tm& out) {
#ifdef _WIN32
  return localtime_s(&out, &t) == 0;
#else
  return localtime_r(&t, &out) != nullptr;
#endif
}

}  // namespace fd

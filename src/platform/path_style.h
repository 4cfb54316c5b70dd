#pragma once
// How paths are written on this platform: the one place that knows the separator.
#include <string_view>

namespace fd {

#ifdef _WIN32
inline constexpr char kSep = '\\';
inline constexpr bool isSep(char c) { return c == '\\' || c == '/'; }
#else
inline constexpr char kSep = '/';
inline constexpr bool isSep(char c) { return c == '/'; }
#endif

// Length of the volume prefix of a path: "C:" or "\\server\share" on Windows, none elsewhere.
inline size_t volumeLen(std::string_view p) {
#ifdef _WIN32
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')))
    return 2;
  if (p.size() >= 5 && isSep(p[0]) && isSep(p[1]) && !isSep(p[2]) && p[2] != '.') {
    size_t n = 3;
    while (n < p.size() && !isSep(p[n])) ++n;  // server
    if (n + 1 < p.size() && !isSep(p[n + 1])) {
      ++n;
      while (n < p.size() && !isSep(p[n])) ++n;  // share
      return n;
    }
  }
  return 0;
#else
  (void)p;
  return 0;
#endif
}

}  // namespace fd

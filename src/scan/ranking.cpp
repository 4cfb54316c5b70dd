#include "scan/ranking.h"

#include <cmath>
#include <cstdio>

#include "core/paths.h"
#include "platform/local_time.h"

namespace fd {

int64_t pixBucket(const Item& it) {
  const int64_t p = it.W * it.H;
  if (p <= 0) return 0;
  return int64_t(std::round(std::log(double(p)) / std::log(1.1)));
}

int copyPenalty(std::string_view path) {
  const std::string name = lowerForMatch(baseName(path));
  int n = 0;
  for (const char* mark : {"copy", "kopya", "kopie", "copia", "(1)", "(2)", "(3)", " - "})
    if (name.find(mark) != std::string::npos) ++n;
  return n;
}

bool better(const Item& a, const Item& b) {
  const int64_t pa = pixBucket(a), pb = pixBucket(b);
  if (pa != pb) return pa > pb;
  if (a.Size != b.Size) return a.Size > b.Size;
  const int ca = copyPenalty(a.Path), cb = copyPenalty(b.Path);
  if (ca != cb) return ca < cb;
  if (a.Mod == b.Mod) return a.Path.size() < b.Path.size();
  return a.Mod < b.Mod;
}

int64_t matchPercent(const Item& x, const Item& f) {
  if (&x == &f) return 100;
  if (!x.sha.empty() && x.sha == f.sha) return 100;
  if (!x.hashOK || !f.hashOK) return 0;
  const double v = std::round((1.0 - hashDistance(x, f) * 0.0078125) * 100.0);
  return v < 0 ? 0 : int64_t(v);
}

std::string formatMod(int64_t modNs) {
  // Floor division, so times before 1970 land in the right second.
  int64_t secs = modNs / 1000000000;
  if (modNs % 1000000000 < 0) --secs;
  std::tm tm{};
  if (!toLocalTime(std::time_t(secs), tm)) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d", tm.tm_mday, tm.tm_mon + 1,
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min);
  return buf;
}

}  // namespace fd

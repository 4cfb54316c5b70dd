/*
 * Ranks the members of a group to choose the copy to keep, from a key built once per item and
 * compared field by field, and turns hash distances and modification times into the figures the
 * page shows.
 */
#include "scan/ranking.h"

#include <climits>
#include <cmath>
#include <cstdio>

#include "core/paths.h"
#include "platform/local_time.h"

namespace fd {

int64_t pixBucket(const Item& it) {
  // Example: 1000×1000 is 10^6 pixels, and ln 10^6 / ln 1.1 ≈ 144.95, so the class is 145; a zero
  // dimension gives 0.
  const int64_t p = it.W * it.H;
  if (p <= 0) return 0;
  return int64_t(std::round(std::log(double(p)) / std::log(1.1)));
}

int copyPenalty(std::string_view path) {
  const size_t sep = path.find_last_of("/\\");
  thread_local std::string name;  // ranking a large library lowers a name per member
  lowerForMatchInto(sep == std::string_view::npos ? path : path.substr(sep + 1), name);
  int n = 0;
  // Each mark counts at most once, however often it appears in the name.
  for (const char* mark : {"copy", "kopya", "kopie", "copia", "(1)", "(2)", "(3)", " - "})
    if (name.find(mark) != std::string::npos) ++n;
  return n;
}

RankKey rankKey(const Item& it) {
  return {pixBucket(it), it.Size, copyPenalty(it.Path), it.Mod, it.Path.size()};
}

bool better(const RankKey& a, const RankKey& b) {
  if (a.pixels != b.pixels) return a.pixels > b.pixels;
  if (a.size != b.size) return a.size > b.size;
  if (a.copyMarks != b.copyMarks) return a.copyMarks < b.copyMarks;
  if (a.mod == b.mod) return a.pathLength < b.pathLength;
  return a.mod < b.mod;
}

bool better(const Item& a, const Item& b) { return better(rankKey(a), rankKey(b)); }

int64_t matchPercent(const Item& x, const Item& f) {
  if (&x == &f) return 100;
  if (!x.sha.empty() && x.sha == f.sha) return 100;
  if (!x.hashOK || !f.hashOK) return 0;
  return matchOfDistance(hashDistance(x, f));
}

int64_t matchOfDistance(int distance) {
  // Each bit of distance costs 1/128: 10 bits give round(92.1875) = 92.
  const double v = std::round((1.0 - distance * 0.0078125) * 100.0);
  return v < 0 ? 0 : int64_t(v);
}

std::string formatMod(int64_t modNs) {
  // Floor division, so times before 1970 land in the right second.
  int64_t secs = modNs / 1000000000;
  // Example: -1 ns gives 0 from the division with remainder -1, so the second becomes -1.
  if (modNs % 1000000000 < 0) --secs;
  // Copies of a folder often share their times: the last answer is kept for the next call.
  thread_local int64_t lastSecs = INT64_MIN;
  thread_local std::string lastText;
  if (secs == lastSecs) return lastText;
  std::tm tm{};
  // A failed conversion returns empty and leaves the cached answer as it was.
  if (!toLocalTime(std::time_t(secs), tm)) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d", tm.tm_mday, tm.tm_mon + 1,
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min);
  lastSecs = secs;
  lastText = buf;
  return lastText;
}

}  // namespace fd

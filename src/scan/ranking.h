#pragma once
// Which copy of a group to keep, and how alike each member is to it.
#include <cstdint>
#include <string>
#include <string_view>

#include "scan/records.h"

namespace fd {

// Resolution class: round(ln(W×H) / ln 1.1), a step per 10 % of pixels; 0 when unprobed.
int64_t pixBucket(const Item& it);

// How many copy marks ("copy", "kopya", "(1)", " - ", ...) the file name carries, 0 to 8.
int copyPenalty(std::string_view path);

// True when a is the better copy to keep: more pixels (by class), then bigger file, fewer
// copy marks, then at equal times the shorter path, else the older file.
bool better(const Item& a, const Item& b);

// What `better` compares, worked out once per item when many are sorted.
struct RankKey {
  int64_t pixels = 0, size = 0;
  int copyMarks = 0;
  int64_t mod = 0;
  size_t pathLength = 0;
};
RankKey rankKey(const Item& it);
bool better(const RankKey& a, const RankKey& b);

// Hamming distance of two perceptual hashes, 0 to 128.
inline int hashDistance(const Item& a, const Item& b) {
  return __builtin_popcountll(a.h[0] ^ b.h[0]) + __builtin_popcountll(a.h[1] ^ b.h[1]);
}

// Similarity of member x to the group's first member f, 0 to 100.
int64_t matchPercent(const Item& x, const Item& f);

// How alike two pictures whose hashes lie `distance` bits apart are, 0 to 100.
int64_t matchOfDistance(int distance);

// "31.12.2024 18:05" in local time.
std::string formatMod(int64_t modNs);

}  // namespace fd

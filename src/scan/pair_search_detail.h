#pragma once
// What the first search over all keys and the rescans that follow it share.
#include <bit>
#include <cmath>
#include <optional>

#include "scan/hash_index.h"
#include "scan/pair_search.h"

namespace fd {

inline double shapeOf(const Item& it) { return double(it.W) / double(it.H); }

// The shape test, measured against the shape of the lower-ID picture.
inline bool shapesAgree(double lower, double upper) { return !(std::fabs(lower - upper) / lower > 0.08); }

// Shapes that are not a finite positive number cannot be placed on the scale of ratios; such
// keys come last and are compared the plain way.
inline bool ordinary(double ratio) { return std::isfinite(ratio) && ratio > 0; }

// Beyond 9 % wider no shape test can pass either way round (8 % from either side).
constexpr double kBand = 1.09;

inline int distance(const ShapeHash& a, const ShapeHash& b) {
  return std::popcount(a.h[0] ^ b.h[0]) + std::popcount(a.h[1] ^ b.h[1]);
}

// Two keys whose pictures are similar in at least one order of IDs.
inline bool similarKeys(const ShapeHash& a, const ShapeHash& b, int64_t threshold) {
  return distance(a, b) <= threshold && (shapesAgree(a.ratio, b.ratio) || shapesAgree(b.ratio, a.ratio));
}

inline bool keyBefore(const ShapeHash& a, const ShapeHash& b) {
  const bool oa = ordinary(a.ratio), ob = ordinary(b.ratio);
  if (oa != ob) return oa;
  if (oa ? a.ratio != b.ratio : std::bit_cast<uint64_t>(a.ratio) != std::bit_cast<uint64_t>(b.ratio))
    return oa ? a.ratio < b.ratio : std::bit_cast<uint64_t>(a.ratio) < std::bit_cast<uint64_t>(b.ratio);
  if (a.h[0] != b.h[0]) return a.h[0] < b.h[0];
  return a.h[1] < b.h[1];
}

inline bool samePicture(const ShapeHash& a, const ShapeHash& b) {
  return std::bit_cast<uint64_t>(a.ratio) == std::bit_cast<uint64_t>(b.ratio) && a.h[0] == b.h[0] && a.h[1] == b.h[1];
}

// Whether some picture of key a and some of key b make a similar pair, the shape test measured
// against the lower ID of the two; a and b are similar keys that pictures hold.
inline bool linked(const SimilarKeys& s, uint32_t a, uint32_t b) {
  const bool aLower = shapesAgree(s.keys[a].ratio, s.keys[b].ratio), bLower = shapesAgree(s.keys[b].ratio, s.keys[a].ratio);
  return (aLower && bLower) || (aLower && s.first[a] < s.last[b]) || (bLower && s.first[b] < s.last[a]);
}

// Appends the link between the first pictures of keys a and b (a == b: picture p of key a to
// its first one), beside the keys it stands for.
inline void addLink(SimilarKeys& s, uint32_t a, uint32_t b, uint32_t p) {
  s.links.push_back({s.ids[s.first[a]], s.ids[a == b ? p : s.first[b]]});
  s.linkKeys.push_back({a, b});
}

// Keys [0, size) in key order: those of ordinary shape [0, plain) cut into clusters, runs in
// order of ratio that pair with no key outside them (the next key's shape is more than the band
// wider), each with an index over its hashes. Ids within a cluster count from its first key.
struct KeyIndex {
  struct Cluster {
    uint32_t first = 0, size = 0;
    std::vector<uint32_t> low, reach;  // by id: the first and the last id within the band
    std::optional<HashIndex> index;
  };
  uint32_t size = 0, plain = 0;
  std::vector<Bits128> spread;  // by key below plain, in the index's bit order
  std::vector<Cluster> clusters;
  KeyIndex() = default;
  KeyIndex(const KeyIndex&) = delete;  // the indexes point into `spread`
  size_t bytes() const;
};

// Pairs worth holding, per key, beyond a floor: far more than any real library has.
constexpr size_t kPairsPerKey = 8;
constexpr size_t kPairsFloor = size_t(1) << 20;

// Into out.pairs (or out.joined, folded), the pairs of out.keys that involve a key marked in
// `fresh`, on `workers` threads; all keys are held by pictures (out.first, out.last). With
// `keepIndex`, every cluster is indexed and the index left in out.index for the rescans that
// follow; otherwise only the clusters with a fresh key.
void searchFresh(const std::vector<char>& fresh, int64_t threshold, int workers, const std::atomic<int32_t>& cancel,
                 const SearchProgress& progress, SimilarKeys& out, bool keepIndex);

// The links of every picture: each key's pictures to its first one, and the first pictures of
// linked keys.
void linkAll(SimilarKeys& out);

// A rescan that takes the memory over and looks only at the pictures that changed. False, with
// `memory` untouched, where it does not pay or cannot be done.
bool rescanSimilar(const std::vector<Candidate>& candidates, int64_t threshold, int workers,
                   const std::atomic<int32_t>& cancel, PairMemory& memory, const SearchProgress& progress,
                   SimilarKeys& out);

// Puts the memory that a rescan took back as it was.
void undoRescan(SimilarKeys&& found, PairMemory& memory);

}  // namespace fd

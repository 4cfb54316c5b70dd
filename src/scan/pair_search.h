#pragma once
// The search for similar pictures among the hashed items.
//
// Two candidates (given in ID order) are similar when their shapes agree — the relative
// difference of W/H, measured against the lower-ID one, is at most 8 % — and their hashes
// lie within the threshold. Whether two pictures are similar depends on their shapes and
// hashes alone, but for which of them has the lower ID; so the search works on the distinct
// shapes-and-hashes ("keys"), finds the similar pairs of keys through an index over the
// hashes, and settles the order only when it joins the pictures. The pairs of keys are a
// relation between contents: they hold for any later scan, whatever files carry the keys
// then, and a rescan looks only for the pairs of keys it has not seen before.
#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "scan/records.h"

namespace fd {

using ItemPair = std::pair<int64_t, int64_t>;  // item IDs
using KeyPair = std::pair<uint32_t, uint32_t>;  // positions in a key list, lower first

// What decides whether a picture is similar to another: its shape (W / H) and its hash.
struct ShapeHash {
  double ratio = 0;
  uint64_t h[2] = {0, 0};
};

// The similar pairs of keys of the last search, for the next one.
struct PairMemory {
  int64_t threshold = 0;         // 0: nothing is held
  std::vector<ShapeHash> keys;   // distinct, in key order (ordinary shapes first, by ratio)
  std::vector<KeyPair> pairs;    // the keys that are similar, by position in `keys`
  // Each candidate of that search, by position, and its key: the next search takes the key of
  // a candidate found unchanged at the same position without sorting every key again.
  std::vector<ShapeHash> pictures;
  std::vector<uint32_t> keyOf;
};

// What a search found.
struct SimilarKeys {
  std::vector<ShapeHash> keys;  // distinct, in key order
  std::vector<uint32_t> keyOf;  // by candidate position
  std::vector<ShapeHash> pictures;  // by candidate position: its shape and hash
  std::vector<KeyPair> pairs;   // every similar pair of keys, unless `complete` is false
  // Keys already joined, their order settled, where the pairs outgrew what is worth holding.
  std::vector<KeyPair> joined;
  bool complete = true;  // nothing cut short or folded away: fit to be remembered
  size_t indexBytes = 0;  // the most that the index over the hashes held at once
};

// Told, from any of the search's threads, how many of its parts are over, of how many.
using SearchProgress = std::function<void(size_t done, size_t total)>;

// Finds the similar pairs of keys among `candidates` on `workers` threads. The pairs in
// `earlier` (when it was made at this threshold or a higher one) are taken from there: only
// pairs that involve a key it does not hold are searched. A set cancel flag stops every
// worker at its next key, and what was found so far is returned.
SimilarKeys searchSimilar(const std::vector<const Item*>& candidates, int64_t threshold, int workers,
                          const std::atomic<int32_t>& cancel, const PairMemory* earlier = nullptr,
                          const SearchProgress& progress = {});

// Links whose unions join exactly the items that the similar pairs join, without listing
// every pair of a crowd of like pictures.
std::vector<ItemPair> linksOf(const SimilarKeys& found, const std::vector<const Item*>& candidates);

// Every similar pair of items, lower ID first, in order. For tests.
std::vector<ItemPair> pairsOf(const SimilarKeys& found, const std::vector<const Item*>& candidates);

// Keeps what a complete search found for the next one; an incomplete one leaves `memory` as it
// was, which stays true of the keys it holds.
void remember(SimilarKeys&& found, int64_t threshold, PairMemory& memory);

// searchSimilar, linksOf and remember (when `memory` is given) in one.
std::vector<ItemPair> linkSimilar(const std::vector<const Item*>& candidates, int64_t threshold, int workers,
                                  const std::atomic<int32_t>& cancel, PairMemory* memory = nullptr,
                                  const SearchProgress& progress = {});

// The plain definition: every pair, the shape test before the distance. For tests.
std::vector<ItemPair> similarPairsNaive(const std::vector<const Item*>& candidates, int64_t threshold);

}  // namespace fd

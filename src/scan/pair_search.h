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
#include <memory>
#include <utility>
#include <vector>

#include "scan/records.h"

namespace fd {

using ItemPair = std::pair<int64_t, int64_t>;  // item IDs
using KeyPair = std::pair<uint32_t, uint32_t>;  // two keys, by number

// What decides whether a picture is similar to another: its shape (W / H) and its hash.
struct ShapeHash {
  double ratio = 0;
  uint64_t h[2] = {0, 0};
};

// A picture as the search sees it: its item, shape and hash. The search reads every one of
// them, so they lie side by side rather than in the items.
struct Candidate {
  int64_t ID = 0;
  ShapeHash shape;
};

inline Candidate candidateOf(const Item& it) { return {it.ID, {double(it.W) / double(it.H), {it.h[0], it.h[1]}}}; }

// The candidates of these hashed items (in the same order, which is ID order).
std::vector<Candidate> candidatesOf(const std::vector<const Item*>& items);

inline constexpr uint32_t kNoPicture = UINT32_MAX;

// The keys of a search that sorted them all, in key order, with the index over their hashes:
// kept for the rescans that follow it, and never changed.
struct KeyIndex;
struct RescanUndo;

// What a search found, and what the next one is to know of it. Keys are numbered for good by
// the search that sorted them; a rescan appends the keys it meets for the first time, and a key
// that no picture holds any more keeps its number (first = kNoPicture).
struct SimilarKeys {
  std::vector<ShapeHash> keys;       // by key
  std::vector<uint32_t> keyOf;       // by candidate position
  std::vector<ShapeHash> pictures;   // by candidate position: its shape and hash
  std::vector<int64_t> ids;          // by candidate position: its item ID
  std::vector<uint32_t> first, last; // by key: the positions of its first and last picture
  std::vector<KeyPair> pairs;        // every similar pair of keys that pictures hold, unless `complete` is false
  // Keys already joined, their order settled, where the pairs outgrew what is worth holding.
  std::vector<KeyPair> joined;
  // Links whose unions join exactly the items that the similar pairs join, without listing every
  // pair of a crowd of like pictures; beside each, the keys it stands for.
  std::vector<ItemPair> links;
  std::vector<KeyPair> linkKeys;
  std::shared_ptr<const KeyIndex> index;  // over the keys sorted last
  // By key, all zero between searches: a rescan's marks, kept so that it need not ask the
  // system for fresh memory (touching new pages can cost more than a small rescan's work).
  std::vector<uint8_t> marks;
  bool complete = true;  // nothing cut short or folded away: fit to be remembered
  size_t indexBytes = 0;  // the most that indexes over the hashes held at once
  // A rescan works on the memory it was given and leaves it empty; this puts it back when the
  // rescan is not to be remembered.
  std::shared_ptr<RescanUndo> undo;
};

// The similar pairs of keys of the last search, for the next one: what it found.
struct PairMemory : SimilarKeys {
  int64_t threshold = 0;  // 0: nothing is held
};

// Told, from any of the search's threads, how many of its parts are over, of how many.
using SearchProgress = std::function<void(size_t done, size_t total)>;

// Finds the similar pairs of keys among `candidates` on `workers` threads. The pairs in
// `earlier` (when it was made at this threshold or a higher one) are taken from there: only
// pairs that involve a key it does not hold are searched. Where most pictures are where they
// were, the search works on `earlier` itself and leaves it empty until `remember` hands it back.
// A set cancel flag stops every worker at its next key, and what was found so far is returned.
SimilarKeys searchSimilar(const std::vector<Candidate>& candidates, int64_t threshold, int workers,
                          const std::atomic<int32_t>& cancel, PairMemory* earlier = nullptr,
                          const SearchProgress& progress = {});

// The links of what a search found, for the grouping.
inline const std::vector<ItemPair>& linksOf(const SimilarKeys& found) { return found.links; }

// Every similar pair of items, lower ID first, in order. For tests.
std::vector<ItemPair> pairsOf(const SimilarKeys& found, const std::vector<Candidate>& candidates);

// Keeps what a complete search found for the next one; after an incomplete one `memory` is as
// it was before the search, which stays true of the keys it holds.
void remember(SimilarKeys&& found, int64_t threshold, PairMemory& memory);

// searchSimilar, linksOf and remember (when `memory` is given) in one.
std::vector<ItemPair> linkSimilar(const std::vector<Candidate>& candidates, int64_t threshold, int workers,
                                  const std::atomic<int32_t>& cancel, PairMemory* memory = nullptr,
                                  const SearchProgress& progress = {});

// The plain definition: every pair, the shape test before the distance. For tests.
std::vector<ItemPair> similarPairsNaive(const std::vector<const Item*>& candidates, int64_t threshold);

}  // namespace fd

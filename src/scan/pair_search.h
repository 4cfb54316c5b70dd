#pragma once
// The search for similar pictures among the hashed items.
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "scan/records.h"

namespace fd {

using ItemPair = std::pair<int64_t, int64_t>;  // item IDs

// Two candidates (given in ID order) are similar when their shapes agree — the relative
// difference of W/H, measured against the lower-ID one, is at most 8 % — and their hashes
// lie within `threshold`. Returns links whose unions join exactly the items that the
// similar pairs join: the components are those of comparing every pair, while pairs whose
// shapes cannot agree are never compared and the memory stays linear however many pairs
// match. Runs on `workers` threads; a set cancel flag stops every worker at its next outer
// candidate, and what was found so far is returned.
std::vector<ItemPair> linkSimilar(const std::vector<const Item*>& candidates, int64_t threshold,
                                  int workers, const std::atomic<int32_t>& cancel);

// The plain definition: every pair, the shape test before the distance. For tests.
std::vector<ItemPair> similarPairsNaive(const std::vector<const Item*>& candidates,
                                        int64_t threshold);

}  // namespace fd

#pragma once
// The search for pairs of similar pictures among the hashed items.
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "scan/records.h"

namespace fd {

using ItemPair = std::pair<int64_t, int64_t>;  // item IDs, lower first

// Every pair of candidates (given in ID order) whose shapes agree — the relative difference
// of W/H, measured against the lower-ID one, is at most 8 % — and whose hashes lie within
// `threshold`. The same pairs as comparing every pair, found without comparing pairs whose
// shapes cannot agree. Runs on `workers` threads; a set cancel flag stops every worker at
// its next outer candidate and the pairs found so far are returned.
std::vector<ItemPair> findSimilarPairs(const std::vector<const Item*>& candidates,
                                       int64_t threshold, int workers,
                                       const std::atomic<int32_t>& cancel);

// The plain definition: every pair, the shape test before the distance. For tests.
std::vector<ItemPair> findSimilarPairsNaive(const std::vector<const Item*>& candidates,
                                            int64_t threshold);

}  // namespace fd

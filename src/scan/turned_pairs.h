#pragma once
// The search for pictures that match another only turned or mirrored.
//
// For two hashed pictures p and q, p the lower ID, p is taken in each of its seven other
// orientations against q's own hash; the shape test is made on p's turned shape. The pairs
// that match unturned are the plain search's (pair_search.h): this one adds the rest.
#include <atomic>
#include <cstdint>
#include <vector>

#include "scan/fingerprint.h"
#include "scan/pair_search.h"

namespace fd {

// A picture as this search sees it: its item, shape (W / H, as shown) and its hashes in every
// orientation ([0] its own).
struct TurnedCandidate {
  int64_t ID = 0;
  double ratio = 0;
  const TurnedHashes* hashes = nullptr;
};

// Links whose unions join every pair that matches through a turn or a mirror, given that the
// plain search has joined every two pictures of the same shape and the same hashes.
// `candidates` in ID order. A set cancel flag stops the search early, with what it found.
std::vector<ItemPair> linkTurned(const std::vector<TurnedCandidate>& candidates, int64_t threshold, int workers,
                                 const std::atomic<int32_t>& cancel);

// The orientation of `first` that looks most like `other`: the one whose hash lies nearest
// `other`'s own, among those whose turned shape agrees with other's (all of them when none
// does); of equal distances the lower orientation, so no turn where no turn does as well.
// Its distance beside it.
struct BestTurn {
  int orientation = 0;
  int distance = 0;
};
BestTurn bestTurn(const TurnedHashes& first, double firstRatio, const uint64_t other[2], double otherRatio);

}  // namespace fd

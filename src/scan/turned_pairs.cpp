#include "scan/turned_pairs.h"

#include <algorithm>
#include <bit>
#include <mutex>

#include "core/threads.h"
#include "scan/hash_index.h"
#include "scan/pair_search_detail.h"

namespace fd {

namespace {

// The shape of a picture turned by `o`.
double turnedRatio(double ratio, int o) { return swapsSides(o) ? 1.0 / ratio : ratio; }

// Pictures with the same shape and the same hashes in every orientation: whatever one of them
// matches, each does, and the plain search has joined them all.
struct TurnKey {
  size_t first;           // position of its first candidate
  int64_t lowId, highId;  // its lowest and highest item ID
};

bool sameKey(const TurnedCandidate& a, const TurnedCandidate& b) {
  if (std::bit_cast<uint64_t>(a.ratio) != std::bit_cast<uint64_t>(b.ratio)) return false;
  for (int o = 0; o < kOrientations; ++o)
    if (a.hashes->of[o].h[0] != b.hashes->of[o].h[0] || a.hashes->of[o].h[1] != b.hashes->of[o].h[1]) return false;
  return true;
}

bool keyLess(const TurnedCandidate& a, const TurnedCandidate& b) {
  const auto ra = std::bit_cast<uint64_t>(a.ratio), rb = std::bit_cast<uint64_t>(b.ratio);
  if (ra != rb) return ra < rb;
  for (int o = 0; o < kOrientations; ++o) {
    const auto &x = a.hashes->of[o], &y = b.hashes->of[o];
    if (x.h[0] != y.h[0]) return x.h[0] < y.h[0];
    if (x.h[1] != y.h[1]) return x.h[1] < y.h[1];
  }
  return false;
}

std::vector<TurnKey> keysOf(const std::vector<TurnedCandidate>& c) {
  std::vector<uint32_t> order(c.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keyLess(c[a], c[b]); });
  std::vector<TurnKey> keys;
  for (size_t i = 0; i < order.size(); ++i) {
    const TurnedCandidate& t = c[order[i]];
    if (keys.empty() || !sameKey(c[keys.back().first], t)) {
      keys.push_back({order[i], t.ID, t.ID});
    } else {
      keys.back().lowId = std::min(keys.back().lowId, t.ID);
      keys.back().highId = std::max(keys.back().highId, t.ID);
    }
  }
  return keys;
}

}  // namespace

std::vector<ItemPair> linkTurned(const std::vector<TurnedCandidate>& candidates, int64_t threshold, int workers,
                                 const std::atomic<int32_t>& cancel) {
  const std::vector<TurnKey> keys = keysOf(candidates);
  const size_t n = keys.size();
  if (n < 2) return {};
  const auto& at = [&](size_t k) -> const TurnedCandidate& { return candidates[keys[k].first]; };
  // Key a turned by o against key b's own hash: a match when some picture of a has a lower ID
  // than some of b, the turned shape agreeing.
  std::vector<ItemPair> links;
  std::mutex linksMu;
  const auto consider = [&](size_t a, int o, size_t b, std::vector<ItemPair>& out) {
    if (a == b || keys[a].lowId >= keys[b].highId) return;
    if (!shapesAgree(turnedRatio(at(a).ratio, o), at(b).ratio)) return;
    out.push_back({at(a).ID, at(b).ID});
  };

  // Every key's hash in every orientation, in the index's bit order, at position
  // key × 8 + orientation.
  std::vector<Bits128> spread(n * kOrientations);
  for (size_t k = 0; k < n; ++k)
    for (int o = 0; o < kOrientations; ++o) spread[k * kOrientations + size_t(o)] = spreadBits(at(k).hashes->of[o].h);
  const auto hashAt = [&](size_t x) { return at(x / kOrientations).hashes->of[x % kOrientations].h; };
  const auto take = [&](uint32_t x, uint32_t y, std::vector<ItemPair>& out) {
    const int ox = int(x % kOrientations), oy = int(y % kOrientations);
    if (ox != 0 && oy == 0) consider(x / kOrientations, ox, y / kOrientations, out);
    if (oy != 0 && ox == 0) consider(y / kOrientations, oy, x / kOrientations, out);
  };
  const IndexPlan plan = planIndex(spread.size(), int(threshold));
  if (plan.chunks == 0) {  // few pictures: every pair
    forEachIndex(spread.size(), workers, [&](size_t x) {
      if (cancel.load() != 0) return;
      std::vector<ItemPair> found;
      for (size_t y = x + 1; y < spread.size(); ++y)
        if (hammingDistance(hashAt(x), hashAt(y)) <= threshold) take(uint32_t(x), uint32_t(y), found);
      std::lock_guard lock(linksMu);
      links.insert(links.end(), found.begin(), found.end());
    });
    return links;
  }
  // The unturned hashes against all: each pair of an unturned and a turned hash is met from
  // the unturned side, at an eighth of the cost of joining every hash with every other.
  const HashIndex all(spread, plan, workers);
  std::vector<uint32_t> unturned(n);
  std::vector<char> mine(spread.size(), 0);
  for (size_t k = 0; k < n; ++k) {
    unturned[k] = uint32_t(k * kOrientations);
    mine[unturned[k]] = 1;
  }
  const HashIndex own(spread, plan, workers, &unturned);
  const std::vector<uint32_t> low(spread.size(), 0), reach(spread.size(), uint32_t(spread.size() - 1));
  forEachIndex(own.parts(), workers, [&](size_t part) {
    if (cancel.load() != 0) return;
    std::vector<IdPair> pairs;
    own.joinAcross(part, all, mine, low, reach, pairs);
    std::vector<ItemPair> found;
    for (const auto& [x, y] : pairs) take(x, y, found);
    std::lock_guard lock(linksMu);
    links.insert(links.end(), found.begin(), found.end());
  }, 1);
  return links;
}

BestTurn bestTurn(const TurnedHashes& first, double firstRatio, const uint64_t other[2], double otherRatio) {
  BestTurn best{-1, 129};
  BestTurn any{0, 129};
  for (int o = 0; o < kOrientations; ++o) {
    const int d = hammingDistance(first.of[o].h, other);
    if (d < any.distance) any = {o, d};
    if (d < best.distance && shapesAgree(turnedRatio(firstRatio, o), otherRatio)) best = {o, d};
  }
  return best.orientation < 0 ? any : best;
}

}  // namespace fd

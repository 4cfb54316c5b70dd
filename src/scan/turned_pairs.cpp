#include "scan/turned_pairs.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>

#include "core/threads.h"
#include "scan/hash_index.h"
#include "scan/pair_search_detail.h"

namespace fd {

namespace {

// The shape of a picture turned by `o`.
double turnedRatio(double ratio, int o) { return swapsSides(o) ? 1.0 / ratio : ratio; }

int hashDistance(const uint64_t a[2], const uint64_t b[2]) {
  return std::popcount(a[0] ^ b[0]) + std::popcount(a[1] ^ b[1]);
}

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

  // Every hash in the index's bit order: the keys' own, then the keys turned, orientation by
  // orientation (position (o - 1) × n + key).
  std::vector<Bits128> own(n), turned(n * (kOrientations - 1));
  for (size_t k = 0; k < n; ++k) {
    own[k] = spreadBits(at(k).hashes->of[0].h);
    for (int o = 1; o < kOrientations; ++o) turned[size_t(o - 1) * n + k] = spreadBits(at(k).hashes->of[o].h);
  }
  const IndexPlan plan = planIndex(n, int(threshold));
  if (plan.chunks == 0) {  // few pictures: every pair
    forEachIndex(n, workers, [&](size_t a) {
      if (cancel.load() != 0) return;
      std::vector<ItemPair> found;
      for (int o = 1; o < kOrientations; ++o)
        for (size_t b = 0; b < n; ++b)
          if (hashDistance(at(a).hashes->of[o].h, at(b).hashes->of[0].h) <= threshold) consider(a, o, b, found);
      std::lock_guard lock(linksMu);
      links.insert(links.end(), found.begin(), found.end());
    });
    return links;
  }
  const HashIndex base(own, plan, workers);
  const HashIndex probes(turned, plan, workers, nullptr, true);
  const std::vector<uint32_t> low(turned.size(), 0), reach(turned.size(), uint32_t(n - 1));
  forEachIndex(probes.parts(), workers, [&](size_t part) {
    if (cancel.load() != 0) return;
    std::vector<IdPair> pairs;
    probes.joinProbe(part, base, low, reach, int(threshold), pairs);
    std::vector<ItemPair> found;
    for (const auto& [x, y] : pairs) consider(x % n, int(x / n) + 1, y, found);
    std::lock_guard lock(linksMu);
    links.insert(links.end(), found.begin(), found.end());
  }, 1);
  return links;
}

BestTurn bestTurn(const TurnedHashes& first, double firstRatio, const uint64_t other[2], double otherRatio) {
  BestTurn best{-1, 129};
  BestTurn any{0, 129};
  for (int o = 0; o < kOrientations; ++o) {
    const int d = hashDistance(first.of[o].h, other);
    if (d < any.distance) any = {o, d};
    if (d < best.distance && shapesAgree(turnedRatio(firstRatio, o), otherRatio)) best = {o, d};
  }
  return best.orientation < 0 ? any : best;
}

}  // namespace fd

#include "scan/pair_search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>

#include "core/threads.h"
#include "scan/forest.h"
#include "scan/hash_index.h"
#include "scan/ranking.h"

namespace fd {

namespace {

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

bool keyBefore(const ShapeHash& a, const ShapeHash& b) {
  const bool oa = ordinary(a.ratio), ob = ordinary(b.ratio);
  if (oa != ob) return oa;
  if (oa ? a.ratio != b.ratio : std::bit_cast<uint64_t>(a.ratio) != std::bit_cast<uint64_t>(b.ratio))
    return oa ? a.ratio < b.ratio : std::bit_cast<uint64_t>(a.ratio) < std::bit_cast<uint64_t>(b.ratio);
  if (a.h[0] != b.h[0]) return a.h[0] < b.h[0];
  return a.h[1] < b.h[1];
}

// The candidate positions (= ID order) of each key's first and last picture.
struct Spans {
  std::vector<uint32_t> first, last;
  Spans(const std::vector<uint32_t>& keyOf, size_t keys) : first(keys, UINT32_MAX), last(keys, 0) {
    for (uint32_t p = 0; p < keyOf.size(); ++p) {
      first[keyOf[p]] = std::min(first[keyOf[p]], p);
      last[keyOf[p]] = p;
    }
  }
  // Whether some picture of key a and some of key b make a similar pair, the shape test
  // measured against the lower ID of the two; a and b are similar keys.
  bool linked(const std::vector<ShapeHash>& keys, uint32_t a, uint32_t b) const {
    const bool aLower = shapesAgree(keys[a].ratio, keys[b].ratio), bLower = shapesAgree(keys[b].ratio, keys[a].ratio);
    return (aLower && bLower) || (aLower && first[a] < last[b]) || (bLower && first[b] < last[a]);
  }
};

// The distinct keys of the candidates in key order, and the key of each. Sorted by shape class
// and hash, on two threads where there are many.
void buildKeys(const std::vector<const Item*>& cand, int workers, SimilarKeys& out) {
  // The shape classes (distinct ratios) first: there are few, and ranking them once leaves
  // integers to compare.
  std::unordered_map<uint64_t, uint32_t> classOf;
  std::vector<ShapeHash> classes;
  std::vector<uint32_t> rankOf;
  struct Keyed {
    uint32_t rank, pos;
    uint64_t h0, h1;
    bool operator<(const Keyed& o) const {
      if (rank != o.rank) return rank < o.rank;
      return h0 != o.h0 ? h0 < o.h0 : h1 < o.h1;
    }
  };
  std::vector<Keyed> keyed(cand.size());
  out.pictures.resize(cand.size());
  uint64_t lastBits = 0;
  uint32_t lastClass = UINT32_MAX;
  for (size_t p = 0; p < cand.size(); ++p) {
    const double ratio = shapeOf(*cand[p]);
    const auto bits = std::bit_cast<uint64_t>(ratio);
    if (lastClass == UINT32_MAX || bits != lastBits) {
      const auto [at, fresh] = classOf.try_emplace(bits, uint32_t(classes.size()));
      if (fresh) classes.push_back({ratio, {0, 0}});
      lastBits = bits, lastClass = at->second;
    }
    keyed[p] = {lastClass, uint32_t(p), cand[p]->h[0], cand[p]->h[1]};
    out.pictures[p] = {ratio, {cand[p]->h[0], cand[p]->h[1]}};
  }
  std::vector<uint32_t> byRatio(classes.size());
  for (uint32_t c = 0; c < byRatio.size(); ++c) byRatio[c] = c;
  std::sort(byRatio.begin(), byRatio.end(), [&](uint32_t a, uint32_t b) { return keyBefore(classes[a], classes[b]); });
  rankOf.resize(classes.size());
  for (uint32_t r = 0; r < byRatio.size(); ++r) rankOf[byRatio[r]] = r;
  for (Keyed& k : keyed) k.rank = rankOf[k.rank];

  const auto middle = keyed.begin() + std::ptrdiff_t(keyed.size() / 2);
  Helpers helper;
  if (workers < 2 || keyed.size() < 100000 || helper.start(1, [&] { std::sort(keyed.begin(), middle); }) == 0) {
    std::sort(keyed.begin(), keyed.end());
  } else {
    std::sort(middle, keyed.end());
    helper.wait();
    std::inplace_merge(keyed.begin(), middle, keyed.end());
  }

  out.keyOf.resize(cand.size());
  for (size_t i = 0; i < keyed.size(); ++i) {
    const Keyed& k = keyed[i];
    if (i == 0 || k.rank != keyed[i - 1].rank || k.h0 != keyed[i - 1].h0 || k.h1 != keyed[i - 1].h1)
      out.keys.push_back({classes[byRatio[k.rank]].ratio, {k.h0, k.h1}});
    out.keyOf[k.pos] = uint32_t(out.keys.size() - 1);
  }
}

// The pairs of keys that an earlier search found among keys still present, placed in the new
// list; `fresh` marks the keys it did not hold.
void takeEarlier(const PairMemory& earlier, int64_t threshold, SimilarKeys& out, std::vector<char>& fresh) {
  std::vector<uint32_t> now(earlier.keys.size(), UINT32_MAX);
  // Both lists are in key order: one pass matches them.
  for (size_t i = 0, j = 0; i < earlier.keys.size() && j < out.keys.size();) {
    if (keyBefore(earlier.keys[i], out.keys[j])) {
      ++i;
    } else if (keyBefore(out.keys[j], earlier.keys[i])) {
      ++j;
    } else {
      now[i++] = uint32_t(j);
      fresh[j++] = 0;
    }
  }
  for (const auto& [a, b] : earlier.pairs) {
    const uint32_t na = now[a], nb = now[b];
    if (na == UINT32_MAX || nb == UINT32_MAX) continue;
    if (earlier.threshold > threshold && distance(out.keys[na], out.keys[nb]) > threshold) continue;
    out.pairs.push_back({na, nb});
  }
}

inline bool samePicture(const ShapeHash& a, const ShapeHash& b) {
  return std::bit_cast<uint64_t>(a.ratio) == std::bit_cast<uint64_t>(b.ratio) && a.h[0] == b.h[0] && a.h[1] == b.h[1];
}

// buildKeys and takeEarlier for a search after one that left its candidates in `earlier`:
// a candidate equal to the one at its position then keeps that one's key, and only the others
// are sorted and merged into the earlier key list. False, with nothing done, where too many
// differ (files added or gone early in the walk shift every position): sorting them all costs
// no more then.
bool reuseKeys(const std::vector<const Item*>& cand, const PairMemory& earlier, int64_t threshold, int workers,
               SimilarKeys& out, std::vector<char>& fresh) {
  const size_t n = cand.size(), held = std::min(n, earlier.pictures.size());
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> was(n);  // by candidate: its key in `earlier`, or none
  out.pictures.resize(n);
  forEachIndex(n, workers, [&](size_t p) {
    const ShapeHash now{shapeOf(*cand[p]), {cand[p]->h[0], cand[p]->h[1]}};
    out.pictures[p] = now;
    was[p] = p < held && samePicture(now, earlier.pictures[p]) ? earlier.keyOf[p] : kNone;
  }, 4096);
  std::vector<uint32_t> changed;
  for (uint32_t p = 0; p < n; ++p)
    if (was[p] == kNone) changed.push_back(p);
  if (changed.size() > n / 4) {
    out.pictures.clear();
    return false;
  }
  std::sort(changed.begin(), changed.end(), [&](uint32_t a, uint32_t b) {
    return keyBefore(out.pictures[a], out.pictures[b]);
  });

  // The earlier keys that a candidate still has, with the keys of the changed candidates, in
  // key order; now[k]: where earlier key k went.
  std::vector<char> kept(earlier.keys.size(), 0);
  for (uint32_t p = 0; p < n; ++p)
    if (was[p] != kNone) kept[was[p]] = 1;
  std::vector<uint32_t> now(earlier.keys.size(), kNone);
  out.keyOf.resize(n);
  out.keys.reserve(earlier.keys.size() + changed.size());
  fresh.reserve(earlier.keys.size() + changed.size());
  const auto add = [&](const ShapeHash& key, bool isFresh) {
    out.keys.push_back(key);
    fresh.push_back(char(isFresh));
    return uint32_t(out.keys.size() - 1);
  };
  size_t c = 0;
  for (uint32_t k = 0; k <= earlier.keys.size(); ++k) {
    const bool last = k == earlier.keys.size();
    // The changed candidates whose key comes before earlier key k: keys not held before.
    for (; c < changed.size() && (last || keyBefore(out.pictures[changed[c]], earlier.keys[k])); ++c) {
      const ShapeHash& key = out.pictures[changed[c]];
      const bool again = c > 0 && !keyBefore(out.pictures[changed[c - 1]], key);
      out.keyOf[changed[c]] = again ? out.keyOf[changed[c - 1]] : add(key, true);
    }
    if (last) break;
    // Earlier key k, when a candidate has it still: its pairs hold.
    const bool met = c < changed.size() && !keyBefore(earlier.keys[k], out.pictures[changed[c]]);
    if (kept[k] || met) now[k] = add(earlier.keys[k], false);
    for (; c < changed.size() && !keyBefore(earlier.keys[k], out.pictures[changed[c]]); ++c) out.keyOf[changed[c]] = now[k];
  }
  forEachIndex(n, workers, [&](size_t p) {
    if (was[p] != kNone) out.keyOf[p] = now[was[p]];
  }, 4096);

  for (const auto& [a, b] : earlier.pairs) {
    const uint32_t na = now[a], nb = now[b];
    if (na == kNone || nb == kNone) continue;
    if (earlier.threshold > threshold && distance(out.keys[na], out.keys[nb]) > threshold) continue;
    out.pairs.push_back({na, nb});
  }
  return true;
}

// What one worker finds. Past its share of `kPairsPerKey`, it joins what it finds in a forest
// of its own instead: a library where everything matches everything needs no list of every
// pair.
class Finds {
 public:
  Finds(size_t cap, const std::vector<ShapeHash>& keys, const Spans& spans) : cap_(cap), keys_(keys), spans_(spans) {}
  void add(uint32_t a, uint32_t b) {
    pairs_.push_back({a, b});
    if (pairs_.size() > cap_) fold();
  }
  bool folded() const { return forest_.has_value(); }
  // Hands over what was found: the pairs, or the links of the forest.
  void handOver(SimilarKeys& out) {
    if (!forest_) {
      out.pairs.insert(out.pairs.end(), pairs_.begin(), pairs_.end());
      return;
    }
    fold();
    for (uint32_t k = 0; k < keys_.size(); ++k)
      if (const uint32_t root = forest_->find(k); root != k) out.joined.push_back({k, root});
    out.complete = false;
  }

 private:
  void fold() {
    if (!forest_) forest_.emplace(keys_.size());
    for (const auto& [a, b] : pairs_)
      if (spans_.linked(keys_, a, b)) forest_->unite(a, b);
    pairs_.clear();
  }
  size_t cap_;
  const std::vector<ShapeHash>& keys_;
  const Spans& spans_;
  std::vector<KeyPair> pairs_;
  std::optional<Forest<uint32_t>> forest_;
};

// Pairs worth holding, per key, beyond a floor: far more than any real library has.
constexpr size_t kPairsPerKey = 8;
constexpr size_t kPairsFloor = size_t(1) << 20;

// A run of keys in ratio order that pair with no key outside it: the next key's shape is more
// than the band wider. Ids within a cluster count from its first key.
struct Cluster {
  uint32_t first = 0, size = 0;
  std::vector<uint32_t> low, reach;  // by id: the first and the last id within the band
  std::vector<char> fresh;           // by id
  std::vector<uint32_t> freshIds;
  std::optional<HashIndex> all, freshOnly;  // freshOnly: when only some are fresh
  const HashIndex& joined() const { return freshOnly ? *freshOnly : *all; }
};

std::vector<Cluster> clustersOf(const std::vector<ShapeHash>& keys, uint32_t plain, const std::vector<char>& fresh) {
  std::vector<Cluster> out;
  for (uint32_t k = 0, end; k < plain; k = end) {
    for (end = k + 1; end < plain && keys[end].ratio <= keys[end - 1].ratio * kBand;) ++end;
    Cluster c;
    c.first = k;
    c.size = end - k;
    c.fresh.assign(fresh.begin() + k, fresh.begin() + end);
    for (uint32_t i = 0; i < c.size; ++i)
      if (c.fresh[i]) c.freshIds.push_back(i);
    if (c.freshIds.empty()) continue;  // nothing to look for
    c.low.resize(c.size);
    c.reach.resize(c.size);
    for (uint32_t i = 0, lo = 0, hi = 0; i < c.size; ++i) {  // both ends move up with the ratio
      const double r = keys[k + i].ratio;
      while (keys[k + lo].ratio < r / kBand) ++lo;
      while (hi + 1 < c.size && keys[k + hi + 1].ratio <= r * kBand) ++hi;
      c.low[i] = lo;
      c.reach[i] = hi;
    }
    out.push_back(std::move(c));
  }
  return out;
}

// The pairs of keys that involve a fresh key, found on `workers` threads.
void searchFresh(const std::vector<char>& fresh, int64_t threshold, int workers, const std::atomic<int32_t>& cancel,
                 const Spans& spans, const SearchProgress& progress, SimilarKeys& out) {
  const std::vector<ShapeHash>& keys = out.keys;
  const auto n = uint32_t(keys.size());
  uint32_t plain = 0;  // keys [0, plain) have ordinary shapes, in order of ratio
  while (plain < n && ordinary(keys[plain].ratio)) ++plain;

  std::vector<Cluster> clusters = clustersOf(keys, plain, fresh);
  std::vector<Bits128> spread(clusters.empty() ? 0 : plain);
  forEachIndex(spread.size(), workers, [&](size_t k) { spread[k] = spreadBits(keys[k].h); }, 4096);
  std::vector<std::pair<size_t, size_t>> units;  // (cluster, part)
  for (size_t i = 0; i < clusters.size(); ++i) {
    Cluster& c = clusters[i];
    const std::span<const Bits128> hashes(spread.data() + c.first, c.size);
    const IndexPlan plan = planIndex(c.size, int(threshold));
    const int builders = c.size < 10000 ? 1 : workers;  // a small one is built sooner than a thread starts
    c.all.emplace(hashes, plan, builders);
    if (c.freshIds.size() < c.size) c.freshOnly.emplace(hashes, plan, builders, &c.freshIds);
    for (size_t p = 0; p < c.joined().parts(); ++p) units.push_back({i, p});
    out.indexBytes += c.all->bytes() + (c.freshOnly ? c.freshOnly->bytes() : 0);
  }
  out.indexBytes += spread.capacity() * sizeof(Bits128);

  std::mutex handOver;
  std::atomic<size_t> cursor{0}, over{0};
  const size_t cap = (kPairsPerKey * n + kPairsFloor) / size_t(std::max(1, workers));
  auto worker = [&] {
    Finds finds(cap, keys, spans);
    std::vector<IdPair> found;
    for (size_t u; (u = cursor++) < units.size() && cancel.load(std::memory_order_relaxed) != 1;) {
      const Cluster& c = clusters[units[u].first];
      found.clear();
      if (c.freshOnly)
        c.freshOnly->joinAcross(units[u].second, *c.all, c.fresh, c.low, c.reach, found);
      else
        c.all->join(units[u].second, c.reach, found);
      for (const auto& [x, y] : found) {
        const ShapeHash &a = keys[c.first + x], &b = keys[c.first + y];
        if (shapesAgree(a.ratio, b.ratio) || shapesAgree(b.ratio, a.ratio)) finds.add(c.first + x, c.first + y);
      }
      if (progress) progress(++over, units.size());
    }
    std::lock_guard lock(handOver);
    finds.handOver(out);
  };
  // This thread is one of the workers, so the search goes on with whatever threads it gets.
  Helpers helpers;
  helpers.start(size_t(std::max(1, workers) - 1), worker);
  worker();
  helpers.wait();

  // Keys of odd shapes against every key before them (all ordinary keys come first).
  Finds finds(kPairsPerKey * n + kPairsFloor, keys, spans);
  for (uint32_t o = plain; o < n && cancel.load() != 1; ++o)
    for (uint32_t l = 0; l < o; ++l)
      if ((fresh[o] || fresh[l]) && similarKeys(keys[l], keys[o], threshold)) finds.add(l, o);
  finds.handOver(out);
  if (cancel.load() == 1) out.complete = false;
}

}  // namespace

SimilarKeys searchSimilar(const std::vector<const Item*>& cand, int64_t threshold, int workers,
                          const std::atomic<int32_t>& cancel, const PairMemory* earlier,
                          const SearchProgress& progress) {
  SimilarKeys out;
  const bool useEarlier = earlier && earlier->threshold > 0 && earlier->threshold >= threshold;
  std::vector<char> fresh;
  if (!useEarlier || !reuseKeys(cand, *earlier, threshold, workers, out, fresh)) {
    buildKeys(cand, workers, out);
    fresh.assign(out.keys.size(), 1);
    if (useEarlier) takeEarlier(*earlier, threshold, out, fresh);
  }
  const Spans spans(out.keyOf, out.keys.size());
  searchFresh(fresh, threshold, workers, cancel, spans, progress, out);
  return out;
}

std::vector<ItemPair> linksOf(const SimilarKeys& found, const std::vector<const Item*>& cand) {
  const Spans spans(found.keyOf, found.keys.size());
  std::vector<ItemPair> links;
  const auto firstOf = [&](uint32_t k) { return cand[spans.first[k]]->ID; };
  for (uint32_t p = 0; p < cand.size(); ++p)  // pictures of one key are all similar
    if (spans.first[found.keyOf[p]] != p) links.push_back({firstOf(found.keyOf[p]), cand[p]->ID});
  for (const auto& [a, b] : found.pairs)
    if (spans.linked(found.keys, a, b)) links.push_back({firstOf(a), firstOf(b)});
  for (const auto& [a, b] : found.joined) links.push_back({firstOf(a), firstOf(b)});
  return links;
}

std::vector<ItemPair> pairsOf(const SimilarKeys& found, const std::vector<const Item*>& cand) {
  std::vector<std::vector<uint32_t>> members(found.keys.size());
  for (uint32_t p = 0; p < cand.size(); ++p) members[found.keyOf[p]].push_back(p);
  std::vector<ItemPair> out;
  for (const auto& m : members)
    for (size_t i = 0; i < m.size(); ++i)
      for (size_t j = i + 1; j < m.size(); ++j) out.push_back({cand[m[i]]->ID, cand[m[j]]->ID});
  for (const auto& [a, b] : found.pairs)
    for (const uint32_t p : members[a])
      for (const uint32_t q : members[b]) {
        const uint32_t lo = std::min(p, q), hi = std::max(p, q);
        if (shapesAgree(found.keys[found.keyOf[lo]].ratio, found.keys[found.keyOf[hi]].ratio))
          out.push_back({cand[lo]->ID, cand[hi]->ID});
      }
  std::sort(out.begin(), out.end());
  return out;
}

void remember(SimilarKeys&& found, int64_t threshold, PairMemory& memory) {
  if (!found.complete) return;
  memory.threshold = threshold;
  memory.keys = std::move(found.keys);
  memory.pairs = std::move(found.pairs);
  memory.pictures = std::move(found.pictures);
  memory.keyOf = std::move(found.keyOf);
}

std::vector<ItemPair> linkSimilar(const std::vector<const Item*>& cand, int64_t threshold, int workers,
                                  const std::atomic<int32_t>& cancel, PairMemory* memory,
                                  const SearchProgress& progress) {
  SimilarKeys found = searchSimilar(cand, threshold, workers, cancel, memory, progress);
  std::vector<ItemPair> links = linksOf(found, cand);
  if (memory) remember(std::move(found), threshold, *memory);
  return links;
}

std::vector<ItemPair> similarPairsNaive(const std::vector<const Item*>& cand, int64_t threshold) {
  std::vector<double> ratio(cand.size());
  for (size_t i = 0; i < cand.size(); ++i) ratio[i] = shapeOf(*cand[i]);
  std::vector<ItemPair> out;
  for (size_t a = 0; a < cand.size(); ++a) {
    for (size_t j = a + 1; j < cand.size(); ++j) {
      if (std::fabs(ratio[a] - ratio[j]) / ratio[a] > 0.08) continue;
      if (hashDistance(*cand[a], *cand[j]) <= threshold) out.push_back({cand[a]->ID, cand[j]->ID});
    }
  }
  return out;
}

}  // namespace fd

#include "scan/pair_search.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "core/threads.h"
#include "scan/forest.h"
#include "scan/pair_search_detail.h"
#include "scan/ranking.h"

namespace fd {

namespace {

// The distinct keys of the candidates in key order, and the key of each. Sorted by shape class
// and hash, on two threads where there are many.
void buildKeys(const std::vector<Candidate>& cand, int workers, SimilarKeys& out) {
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
  // Room for the pictures and keys that rescans add.
  const size_t room = cand.size() + cand.size() / 16 + 64;
  out.pictures.reserve(room), out.ids.reserve(room), out.keyOf.reserve(room);
  out.pictures.resize(cand.size());
  out.ids.resize(cand.size());
  uint64_t lastBits = 0;
  uint32_t lastClass = UINT32_MAX;
  for (size_t p = 0; p < cand.size(); ++p) {
    const ShapeHash& picture = cand[p].shape;
    const double ratio = picture.ratio;
    const auto bits = std::bit_cast<uint64_t>(ratio);
    if (lastClass == UINT32_MAX || bits != lastBits) {
      const auto [at, fresh] = classOf.try_emplace(bits, uint32_t(classes.size()));
      if (fresh) classes.push_back({ratio, {0, 0}});
      lastBits = bits, lastClass = at->second;
    }
    keyed[p] = {lastClass, uint32_t(p), picture.h[0], picture.h[1]};
    out.pictures[p] = picture;
    out.ids[p] = cand[p].ID;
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
  out.keys.reserve(room);
  for (size_t i = 0; i < keyed.size(); ++i) {
    const Keyed& k = keyed[i];
    if (i == 0 || k.rank != keyed[i - 1].rank || k.h0 != keyed[i - 1].h0 || k.h1 != keyed[i - 1].h1)
      out.keys.push_back({classes[byRatio[k.rank]].ratio, {k.h0, k.h1}});
    out.keyOf[k.pos] = uint32_t(out.keys.size() - 1);
  }
}

// The pairs of keys that an earlier search found among keys still present, placed in the new
// list; `fresh` marks the keys it did not hold. The earlier keys that no picture held are not
// taken: their pairs were let go.
void takeEarlier(const PairMemory& earlier, int64_t threshold, SimilarKeys& out, std::vector<char>& fresh) {
  std::vector<uint32_t> order;  // the earlier keys held by pictures, in key order
  const size_t sorted = earlier.index ? std::min<size_t>(earlier.index->size, earlier.keys.size()) : earlier.keys.size();
  for (uint32_t k = 0; k < earlier.keys.size(); ++k)
    if (earlier.first.empty() || earlier.first[k] != kNoPicture) order.push_back(k);
  if (sorted < earlier.keys.size())  // keys met by rescans come after the sorted ones
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keyBefore(earlier.keys[a], earlier.keys[b]); });
  std::vector<uint32_t> now(earlier.keys.size(), kNoPicture);
  for (size_t i = 0, j = 0; i < order.size() && j < out.keys.size();) {
    const ShapeHash& e = earlier.keys[order[i]];
    if (keyBefore(e, out.keys[j])) {
      ++i;
    } else if (keyBefore(out.keys[j], e)) {
      ++j;
    } else {
      now[order[i++]] = uint32_t(j);
      fresh[j++] = 0;
    }
  }
  for (const auto& [a, b] : earlier.pairs) {
    const uint32_t na = now[a], nb = now[b];
    if (na == kNoPicture || nb == kNoPicture) continue;
    if (earlier.threshold > threshold && distance(out.keys[na], out.keys[nb]) > threshold) continue;
    out.pairs.push_back({na, nb});
  }
}

// The positions of each key's first and last picture.
void spansOf(SimilarKeys& out) {
  out.first.reserve(out.keys.capacity());
  out.last.reserve(out.keys.capacity());
  out.marks.reserve(out.keys.capacity());
  out.marks.assign(out.keys.size(), 0);
  out.first.assign(out.keys.size(), kNoPicture);
  out.last.assign(out.keys.size(), 0);
  for (uint32_t p = 0; p < out.keyOf.size(); ++p) {
    const uint32_t k = out.keyOf[p];
    out.first[k] = std::min(out.first[k], p);
    out.last[k] = p;
  }
}

// What one worker finds. Past its share of `kPairsPerKey`, it joins what it finds in a forest
// of its own instead: a library where everything matches everything needs no list of every
// pair.
class Finds {
 public:
  Finds(size_t cap, const SimilarKeys& keys) : cap_(cap), keys_(keys) {}
  void add(uint32_t a, uint32_t b) {
    pairs_.push_back({a, b});
    if (pairs_.size() > cap_) fold();
  }
  // Hands over what was found: the pairs, or the links of the forest.
  void handOver(SimilarKeys& out) {
    if (!forest_) {
      out.pairs.insert(out.pairs.end(), pairs_.begin(), pairs_.end());
      return;
    }
    fold();
    for (uint32_t k = 0; k < keys_.keys.size(); ++k)
      if (const uint32_t root = forest_->find(k); root != k) out.joined.push_back({k, root});
    out.complete = false;
  }

 private:
  void fold() {
    if (!forest_) forest_.emplace(keys_.keys.size());
    for (const auto& [a, b] : pairs_)
      if (linked(keys_, a, b)) forest_->unite(a, b);
    pairs_.clear();
  }
  size_t cap_;
  const SimilarKeys& keys_;
  std::vector<KeyPair> pairs_;
  std::optional<Forest<uint32_t>> forest_;
};

// The clusters of keys [0, plain), each with its band of ids; indexed where `wanted` says so.
std::shared_ptr<KeyIndex> clustersOf(const std::vector<ShapeHash>& keys, uint32_t plain, int64_t threshold,
                                     int workers, const std::function<bool(uint32_t first, uint32_t end)>& wanted) {
  auto out = std::make_shared<KeyIndex>();
  out->size = uint32_t(keys.size());
  out->plain = plain;
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  for (uint32_t k = 0, end; k < plain; k = end) {
    for (end = k + 1; end < plain && keys[end].ratio <= keys[end - 1].ratio * kBand;) ++end;
    if (wanted(k, end)) runs.push_back({k, end});
  }
  if (runs.empty()) return out;
  out->spread.resize(plain);
  forEachIndex(plain, workers, [&](size_t k) { out->spread[k] = spreadBits(keys[k].h); }, 4096);
  for (const auto& [k, end] : runs) {
    KeyIndex::Cluster& c = out->clusters.emplace_back();
    c.first = k;
    c.size = end - k;
    c.low.resize(c.size);
    c.reach.resize(c.size);
    for (uint32_t i = 0, lo = 0, hi = 0; i < c.size; ++i) {  // both ends move up with the ratio
      const double r = keys[k + i].ratio;
      while (keys[k + lo].ratio < r / kBand) ++lo;
      while (hi + 1 < c.size && keys[k + hi + 1].ratio <= r * kBand) ++hi;
      c.low[i] = lo;
      c.reach[i] = hi;
    }
    const int builders = c.size < 10000 ? 1 : workers;  // a small one is built sooner than a thread starts
    c.index.emplace(std::span<const Bits128>(out->spread.data() + k, c.size), planIndex(c.size, int(threshold)), builders);
  }
  return out;
}

}  // namespace

size_t KeyIndex::bytes() const {
  size_t n = spread.capacity() * sizeof(Bits128);
  for (const Cluster& c : clusters) n += (c.low.capacity() + c.reach.capacity()) * 4 + (c.index ? c.index->bytes() : 0);
  return n;
}

void searchFresh(const std::vector<char>& fresh, int64_t threshold, int workers, const std::atomic<int32_t>& cancel,
                 const SearchProgress& progress, SimilarKeys& out, bool keepIndex) {
  const std::vector<ShapeHash>& keys = out.keys;
  const auto n = uint32_t(keys.size());
  uint32_t plain = 0;  // keys [0, plain) have ordinary shapes, in order of ratio
  while (plain < n && ordinary(keys[plain].ratio)) ++plain;
  const auto index = clustersOf(keys, plain, threshold, workers, [&](uint32_t first, uint32_t end) {
    return keepIndex || std::find(fresh.begin() + first, fresh.begin() + end, 1) != fresh.begin() + end;
  });

  // Where only some keys of a cluster are fresh, an index of those is joined across the whole.
  struct Search {
    const KeyIndex::Cluster* c;
    std::vector<char> fresh;
    std::vector<uint32_t> freshIds;
    std::optional<HashIndex> freshOnly;
    const HashIndex& joined() const { return freshOnly ? *freshOnly : *c->index; }
  };
  std::vector<Search> searches(index->clusters.size());
  std::vector<std::pair<size_t, size_t>> units;  // (search, part)
  out.indexBytes = index->bytes();
  for (size_t i = 0; i < searches.size(); ++i) {
    Search& s = searches[i];
    s.c = &index->clusters[i];
    s.fresh.assign(fresh.begin() + s.c->first, fresh.begin() + s.c->first + s.c->size);
    for (uint32_t x = 0; x < s.c->size; ++x)
      if (s.fresh[x]) s.freshIds.push_back(x);
    if (s.freshIds.empty()) continue;
    if (s.freshIds.size() < s.c->size) {
      s.freshOnly.emplace(std::span<const Bits128>(index->spread.data() + s.c->first, s.c->size), s.c->index->plan(),
                          s.c->size < 10000 ? 1 : workers, &s.freshIds);
      out.indexBytes += s.freshOnly->bytes();
    }
    for (size_t p = 0; p < s.joined().parts(); ++p) units.push_back({i, p});
  }

  std::mutex handOver;
  std::atomic<size_t> cursor{0}, over{0};
  const size_t cap = (kPairsPerKey * n + kPairsFloor) / size_t(std::max(1, workers));
  auto worker = [&] {
    Finds finds(cap, out);
    std::vector<IdPair> found;
    for (size_t u; (u = cursor++) < units.size() && cancel.load(std::memory_order_relaxed) != 1;) {
      const Search& s = searches[units[u].first];
      const uint32_t first = s.c->first;
      found.clear();
      if (s.freshOnly)
        s.freshOnly->joinAcross(units[u].second, *s.c->index, s.fresh, s.c->low, s.c->reach, found);
      else
        s.c->index->join(units[u].second, s.c->reach, found);
      for (const auto& [x, y] : found) {
        const ShapeHash &a = keys[first + x], &b = keys[first + y];
        if (shapesAgree(a.ratio, b.ratio) || shapesAgree(b.ratio, a.ratio)) finds.add(first + x, first + y);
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
  Finds finds(kPairsPerKey * n + kPairsFloor, out);
  for (uint32_t o = plain; o < n && cancel.load() != 1; ++o)
    for (uint32_t l = 0; l < o; ++l)
      if ((fresh[o] || fresh[l]) && similarKeys(keys[l], keys[o], threshold)) finds.add(l, o);
  finds.handOver(out);
  if (cancel.load() == 1) out.complete = false;
  if (keepIndex) out.index = index;
}

void linkAll(SimilarKeys& out) {
  out.links.clear();
  out.linkKeys.clear();
  // With room for what rescans add.
  const size_t most = out.keyOf.size() - std::min(out.keyOf.size(), out.keys.size()) + out.pairs.size() + out.joined.size();
  out.links.reserve(most + most / 8 + 1024);
  out.linkKeys.reserve(out.links.capacity());
  for (uint32_t p = 0; p < out.keyOf.size(); ++p)  // pictures of one key are all similar
    if (const uint32_t k = out.keyOf[p]; out.first[k] != p) addLink(out, k, k, p);
  for (const auto& [a, b] : out.pairs)
    if (linked(out, a, b)) addLink(out, a, b, 0);
  for (const auto& [a, b] : out.joined) addLink(out, a, b, 0);
}

std::vector<Candidate> candidatesOf(const std::vector<const Item*>& items) {
  std::vector<Candidate> out(items.size());
  for (size_t i = 0; i < items.size(); ++i) out[i] = candidateOf(*items[i]);
  return out;
}

SimilarKeys searchSimilar(const std::vector<Candidate>& cand, int64_t threshold, int workers,
                          const std::atomic<int32_t>& cancel, PairMemory* earlier, const SearchProgress& progress) {
  SimilarKeys out;
  const bool useEarlier = earlier && earlier->threshold > 0 && earlier->threshold >= threshold;
  if (useEarlier && rescanSimilar(cand, threshold, workers, cancel, *earlier, progress, out)) return out;
  out = {};
  buildKeys(cand, workers, out);
  std::vector<char> fresh(out.keys.size(), 1);
  if (useEarlier) takeEarlier(*earlier, threshold, out, fresh);
  spansOf(out);
  searchFresh(fresh, threshold, workers, cancel, progress, out, true);
  out.pairs.reserve(out.pairs.size() + out.pairs.size() / 8 + 1024);  // room for what rescans add
  linkAll(out);
  return out;
}

std::vector<ItemPair> pairsOf(const SimilarKeys& found, const std::vector<Candidate>& cand) {
  std::vector<std::vector<uint32_t>> members(found.keys.size());
  for (uint32_t p = 0; p < cand.size(); ++p) members[found.keyOf[p]].push_back(p);
  std::vector<ItemPair> out;
  for (const auto& m : members)
    for (size_t i = 0; i < m.size(); ++i)
      for (size_t j = i + 1; j < m.size(); ++j) out.push_back({cand[m[i]].ID, cand[m[j]].ID});
  for (const auto& [a, b] : found.pairs)
    for (const uint32_t p : members[a])
      for (const uint32_t q : members[b]) {
        const uint32_t lo = std::min(p, q), hi = std::max(p, q);
        if (shapesAgree(found.keys[found.keyOf[lo]].ratio, found.keys[found.keyOf[hi]].ratio))
          out.push_back({cand[lo].ID, cand[hi].ID});
      }
  std::sort(out.begin(), out.end());
  return out;
}

void remember(SimilarKeys&& found, int64_t threshold, PairMemory& memory) {
  if (!found.complete) {
    if (found.undo) undoRescan(std::move(found), memory);
    return;
  }
  found.undo.reset();
  static_cast<SimilarKeys&>(memory) = std::move(found);
  memory.threshold = threshold;
}

std::vector<ItemPair> linkSimilar(const std::vector<Candidate>& cand, int64_t threshold, int workers,
                                  const std::atomic<int32_t>& cancel, PairMemory* memory,
                                  const SearchProgress& progress) {
  SimilarKeys found = searchSimilar(cand, threshold, workers, cancel, memory, progress);
  std::vector<ItemPair> links = found.links;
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

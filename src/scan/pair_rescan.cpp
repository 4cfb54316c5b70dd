// A rescan of similar pictures that looks only at what changed. It works on the memory of the
// last search in place: the keys keep their numbers, the index over the keys sorted last is
// searched as it stands, and the pairs and links of keys whose pictures did not change are
// taken as they are.
#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "core/threads.h"
#include "scan/pair_search_detail.h"

namespace fd {

// What a rescan changed in the memory it took, to put it back.
struct RescanUndo {
  int64_t threshold = 0;
  // The pairs and links are filtered where they are: those let go are kept here, and those
  // kept are the first `pairsKept` and `linksKept`.
  std::vector<KeyPair> pairsGone, linkKeysGone;
  std::vector<ItemPair> linksGone;
  size_t pairsKept = 0, linksKept = 0;
  size_t keys = 0, positions = 0;  // how many there were
  std::vector<std::pair<uint32_t, uint32_t>> keyWas;   // (position, its key then)
  std::vector<std::pair<uint32_t, int64_t>> tail;      // positions past the candidates now: (key, id)
  std::vector<std::array<uint32_t, 3>> spanWas;        // (key, first, last)
};

namespace {

constexpr size_t kRun = 16384;  // positions to a task of the passes over every candidate
// Marks of a key: its pictures changed; no picture held it before (its pairs are searched);
// a picture held it before.
constexpr uint8_t kTouched = 1, kFresh = 2, kHeld = 4;

// Positions [0, n) cut into runs, each run's finds in its own list, joined in order.
template <class T, class Fn>
std::vector<T> overRuns(size_t n, int workers, Fn fn) {
  std::vector<std::vector<T>> in((n + kRun - 1) / kRun);
  forEachIndex(in.size(), workers, [&](size_t r) { fn(r * kRun, std::min(n, (r + 1) * kRun), in[r]); }, 1);
  std::vector<T> out;
  for (const auto& v : in) out.insert(out.end(), v.begin(), v.end());
  return out;
}

// One cluster of the kept index against the fresh keys whose shapes may pair with its own.
struct Probe {
  const KeyIndex::Cluster* c;
  std::vector<uint32_t> keys;  // fresh keys, by probe id
  std::vector<Bits128> hashes;
  std::vector<uint32_t> low, reach;  // by probe id: ids of the cluster within the band
  std::optional<HashIndex> index;
};

}  // namespace

bool rescanSimilar(const std::vector<Candidate>& cand, int64_t threshold, int workers,
                   const std::atomic<int32_t>& cancel, PairMemory& m, const SearchProgress& progress,
                   SimilarKeys& out) {
  if (!m.index || m.first.size() != m.keys.size() || m.ids.size() != m.pictures.size() || cand.empty()) return false;
  const size_t n = cand.size(), oldN = m.pictures.size(), base = m.index->size;

  // The candidates whose picture is not the one at their position before. Pairs of keys hold
  // whatever files carry them, but the links name items: where IDs moved, all is done afresh.
  std::atomic<bool> moved{false};
  std::vector<uint32_t> changed = overRuns<uint32_t>(n, workers, [&](size_t from, size_t to, std::vector<uint32_t>& ch) {
    bool idMoved = false;
    for (size_t p = from; p < to; ++p) {
      if (p >= oldN) {
        ch.push_back(uint32_t(p));
        continue;
      }
      idMoved |= cand[p].ID != m.ids[p];
      if (!samePicture(cand[p].shape, m.pictures[p])) ch.push_back(uint32_t(p));
    }
    if (idMoved) moved = true;
  });
  const size_t dropped = oldN > n ? oldN - n : 0;
  // Past a quarter changed, or as many keys met since the sort, sorting them all costs no more.
  if (moved || (changed.size() + dropped) * 4 > std::max(n, oldN) || (m.keys.size() - base + changed.size()) * 4 > base)
    return false;

  auto undo = std::make_shared<RescanUndo>();
  RescanUndo& u = *undo;
  u.threshold = m.threshold;
  u.keys = m.keys.size();
  u.positions = oldN;
  static_cast<SimilarKeys&>(out) = std::move(static_cast<SimilarKeys&>(m));
  m = PairMemory{};
  u.pairsKept = out.pairs.size(), u.linksKept = out.links.size();
  out.joined.clear();
  out.complete = true;
  out.undo = undo;

  // Keys whose pictures changed are touched; keys no picture held before, fresh.
  std::vector<uint8_t>& mark = out.marks;
  mark.resize(out.keys.size() + changed.size(), 0);
  std::vector<uint32_t> touched;
  const auto touch = [&](uint32_t k) {
    if (!(mark[k] & kTouched)) mark[k] |= kTouched, touched.push_back(k);
  };
  for (size_t p = n; p < oldN; ++p) {
    u.tail.push_back({out.keyOf[p], out.ids[p]});
    touch(out.keyOf[p]);
  }
  out.keyOf.resize(n), out.pictures.resize(n), out.ids.resize(n);
  for (const uint32_t p : changed) {
    if (p < oldN) u.keyWas.push_back({p, out.keyOf[p]}), touch(out.keyOf[p]);
    out.pictures[p] = cand[p].shape;
    out.ids[p] = cand[p].ID;
  }

  // The key of each changed picture: one sorted before, one met since, or a new one. The
  // pictures are looked up in key order, each search starting where the last one ended.
  std::vector<uint32_t> extras(u.keys - base);
  for (uint32_t i = 0; i < extras.size(); ++i) extras[i] = uint32_t(base + i);
  std::sort(extras.begin(), extras.end(), [&](uint32_t a, uint32_t b) { return keyBefore(out.keys[a], out.keys[b]); });
  struct Changed {
    ShapeHash key;
    uint32_t p;
  };
  std::vector<Changed> byKey(changed.size());
  for (size_t i = 0; i < changed.size(); ++i) byKey[i] = {out.pictures[changed[i]], changed[i]};
  std::sort(byKey.begin(), byKey.end(), [](const Changed& a, const Changed& b) { return keyBefore(a.key, b.key); });
  const auto gallop = [](auto from, auto end, auto before) {  // the first at or after `from` that is not before
    size_t step = 1;
    while (from + std::ptrdiff_t(step) < end && before(*(from + std::ptrdiff_t(step)))) from += std::ptrdiff_t(step), step *= 2;
    return std::partition_point(from, std::min(end, from + std::ptrdiff_t(step) + 1), before);
  };
  // Each changed picture's key where one is held: on every worker, each taking a run of the
  // pictures in key order.
  std::vector<uint32_t> found(byKey.size(), kNoPicture);
  const size_t lookupRuns = std::min<size_t>(size_t(std::max(1, workers)), byKey.size() / 1024 + 1);
  forEachIndex(lookupRuns, workers, [&](size_t r) {
    size_t sortedAt = 0, extraAt = 0;
    for (size_t i = byKey.size() * r / lookupRuns; i < byKey.size() * (r + 1) / lookupRuns; ++i) {
      const ShapeHash& key = byKey[i].key;
      const auto sorted = out.keys.begin();
      sortedAt = size_t(gallop(sorted + std::ptrdiff_t(sortedAt), sorted + std::ptrdiff_t(base),
                               [&](const ShapeHash& x) { return keyBefore(x, key); }) - sorted);
      extraAt = size_t(gallop(extras.begin() + std::ptrdiff_t(extraAt), extras.end(),
                              [&](uint32_t x) { return keyBefore(out.keys[x], key); }) - extras.begin());
      if (sortedAt < base && !keyBefore(key, out.keys[sortedAt]))
        found[i] = uint32_t(sortedAt);
      else if (extraAt < extras.size() && !keyBefore(key, out.keys[extras[extraAt]]))
        found[i] = extras[extraAt];
    }
  }, 1);
  for (size_t i = 0; i < byKey.size(); ++i) {
    uint32_t k = found[i];
    if (k == kNoPicture && i > 0 && !keyBefore(byKey[i - 1].key, byKey[i].key)) {
      k = out.keyOf[byKey[i - 1].p];  // a new key met again
    } else if (k == kNoPicture) {
      k = uint32_t(out.keys.size());
      out.keys.push_back(byKey[i].key);
      out.first.push_back(kNoPicture);
      out.last.push_back(0);
    }
    out.keyOf[byKey[i].p] = k;
    touch(k);
  }

  // The pictures of the touched keys, and so their spans; a key held again is fresh.
  // Asked once for every picture: a set of bits stays in the nearest cache, where the marks do not.
  std::vector<uint64_t> touchedBits((out.keys.size() + 63) / 64, 0);
  for (const uint32_t k : touched) touchedBits[k / 64] |= uint64_t(1) << (k % 64);
  std::vector<std::pair<uint32_t, uint32_t>> members =
      overRuns<std::pair<uint32_t, uint32_t>>(n, workers, [&](size_t from, size_t to, auto& found) {
        for (size_t p = from; p < to; ++p)
          if (const uint32_t k = out.keyOf[p]; touchedBits[k / 64] >> (k % 64) & 1) found.push_back({k, uint32_t(p)});
      });
  std::vector<uint32_t> freshKeys;
  for (const uint32_t k : touched) {
    if (k < u.keys) {
      u.spanWas.push_back({k, out.first[k], out.last[k]});
      if (out.first[k] != kNoPicture) mark[k] |= kHeld;
    }
    out.first[k] = kNoPicture;
    out.last[k] = 0;
  }
  for (const auto& [k, p] : members) {
    out.first[k] = std::min(out.first[k], p);
    out.last[k] = std::max(out.last[k], p);
  }
  for (const uint32_t k : touched)
    if (out.first[k] != kNoPicture && !(mark[k] & kHeld)) mark[k] |= kFresh, freshKeys.push_back(k);
  const auto alive = [&](uint32_t k) { return out.first[k] != kNoPicture; };

  // The pairs held before, where both keys are still held (and close enough at a narrower threshold).
  const bool narrower = threshold < u.threshold;
  const auto heldStill = [&](const KeyPair& kp) {
    return alive(kp.first) && alive(kp.second) && (!narrower || distance(out.keys[kp.first], out.keys[kp.second]) <= threshold);
  };
  const auto gone = std::partition(out.pairs.begin(), out.pairs.end(), heldStill);
  u.pairsGone.assign(gone, out.pairs.end());
  out.pairs.erase(gone, out.pairs.end());
  u.pairsKept = out.pairs.size();
  const size_t held = out.pairs.size();
  const KeyIndex& ix = *out.index;

  // Fresh keys of ordinary shape against the clusters of the kept index, as probes.
  std::vector<uint32_t> byRatio;
  for (const uint32_t k : freshKeys)
    if (ordinary(out.keys[k].ratio)) byRatio.push_back(k);
  std::sort(byRatio.begin(), byRatio.end(), [&](uint32_t a, uint32_t b) { return out.keys[a].ratio < out.keys[b].ratio; });
  std::vector<Probe> probes;
  std::vector<std::pair<size_t, size_t>> units;  // (probe, part)
  out.indexBytes = ix.bytes();
  for (const KeyIndex::Cluster& c : ix.clusters) {
    const auto ratioAt = [&](uint32_t id) { return out.keys[c.first + id].ratio; };
    const double lo = ratioAt(0), hi = ratioAt(c.size - 1);
    Probe pr;
    pr.c = &c;
    for (auto at = std::lower_bound(byRatio.begin(), byRatio.end(), lo / kBand,
                                    [&](uint32_t k, double r) { return out.keys[k].ratio < r; });
         at != byRatio.end() && out.keys[*at].ratio <= hi * kBand; ++at) {
      const double r = out.keys[*at].ratio;
      // The cluster's ids in the band, r / kBand <= ratio <= r * kBand, by halving.
      const auto idWhere = [&](auto inside) {
        uint32_t from = 0, to = c.size;
        while (from < to) {
          const uint32_t mid = from + (to - from) / 2;
          if (inside(ratioAt(mid))) from = mid + 1; else to = mid;
        }
        return from;
      };
      const uint32_t first = idWhere([&](double x) { return x < r / kBand; });
      const uint32_t end = idWhere([&](double x) { return x <= r * kBand; });
      if (first >= end) continue;
      pr.keys.push_back(*at);
      pr.hashes.push_back(spreadBits(out.keys[*at].h));
      pr.low.push_back(first);
      pr.reach.push_back(end - 1);
    }
    if (pr.keys.empty()) continue;
    probes.push_back(std::move(pr));
  }
  for (size_t i = 0; i < probes.size(); ++i) {
    Probe& pr = probes[i];
    pr.index.emplace(pr.hashes, pr.c->index->plan(), pr.keys.size() < 2000 ? 1 : workers, nullptr, true);
    out.indexBytes += pr.index->bytes() + pr.hashes.capacity() * sizeof(Bits128);
    for (size_t part = 0; part < pr.index->parts(); ++part) units.push_back({i, part});
  }
  std::mutex handOver;
  std::atomic<size_t> over{0};
  forEachIndex(units.size(), workers, [&](size_t w) {
    if (cancel.load(std::memory_order_relaxed) == 1) return;
    const Probe& pr = probes[units[w].first];
    std::vector<IdPair> found;
    pr.index->joinProbe(units[w].second, *pr.c->index, pr.low, pr.reach, int(threshold), found);
    std::vector<KeyPair> pairs;
    for (const auto& [x, y] : found) {
      const uint32_t f = pr.keys[x], g = pr.c->first + y;
      if ((mark[g] & kFresh) || !alive(g)) continue;  // fresh with fresh: among the keys met since
      const ShapeHash &a = out.keys[f], &b = out.keys[g];
      if (shapesAgree(a.ratio, b.ratio) || shapesAgree(b.ratio, a.ratio)) pairs.push_back({std::min(f, g), std::max(f, g)});
    }
    {
      std::lock_guard lock(handOver);
      out.pairs.insert(out.pairs.end(), pairs.begin(), pairs.end());
    }
    if (progress) progress(++over, units.size());
  }, 1);

  // Fresh keys against the keys sorted before that are not in the index: those of odd shapes,
  // and every one for a fresh key of odd shape.
  for (uint32_t i = 0; i < freshKeys.size() && cancel.load() != 1; ++i) {
    const uint32_t f = freshKeys[i];
    for (uint32_t g = ordinary(out.keys[f].ratio) ? ix.plain : 0; g < base; ++g)
      if (!(mark[g] & kFresh) && alive(g) && similarKeys(out.keys[f], out.keys[g], threshold))
        out.pairs.push_back({std::min(f, g), std::max(f, g)});
  }

  // Among the keys met since the sort (and those held again), the pairs with a fresh one: a
  // search of its own over those few.
  SimilarKeys since;
  std::vector<uint32_t> sinceKeys;
  for (const uint32_t k : freshKeys)
    if (k < base) sinceKeys.push_back(k);
  for (auto k = uint32_t(base); k < out.keys.size(); ++k)
    if (alive(k)) sinceKeys.push_back(k);
  std::sort(sinceKeys.begin(), sinceKeys.end(), [&](uint32_t a, uint32_t b) { return keyBefore(out.keys[a], out.keys[b]); });
  std::vector<char> sinceFresh(sinceKeys.size());
  for (size_t i = 0; i < sinceKeys.size(); ++i) {
    const uint32_t k = sinceKeys[i];
    since.keys.push_back(out.keys[k]);
    since.first.push_back(out.first[k]);
    since.last.push_back(out.last[k]);
    sinceFresh[i] = char((mark[k] & kFresh) != 0);
  }
  if (!freshKeys.empty()) searchFresh(sinceFresh, threshold, workers, cancel, {}, since, false);
  out.indexBytes = std::max(out.indexBytes, ix.bytes() + since.indexBytes);
  for (const auto& [a, b] : since.pairs) out.pairs.push_back({std::min(sinceKeys[a], sinceKeys[b]), std::max(sinceKeys[a], sinceKeys[b])});
  const bool cut = cancel.load() == 1;
  // Pairs outgrew what is worth holding: the whole search folds them.
  if ((!since.complete && !cut) || out.pairs.size() - held > kPairsPerKey * out.keys.size() + kPairsFloor) {
    for (const uint32_t k : touched) mark[k] = 0;
    undoRescan(std::move(out), m);
    return false;
  }
  if (cut) out.complete = false;

  // The links: those of untouched keys as they were, and afresh for the touched ones.
  if (narrower) {
    u.linksKept = 0;
    u.linksGone = std::move(out.links);
    u.linkKeysGone = std::move(out.linkKeys);
    linkAll(out);
  } else {
    size_t kept = 0;
    for (size_t i = 0; i < out.links.size(); ++i)
      if (!(touchedBits[out.linkKeys[i].first / 64] >> (out.linkKeys[i].first % 64) & 1) &&
          !(touchedBits[out.linkKeys[i].second / 64] >> (out.linkKeys[i].second % 64) & 1)) {
        std::swap(out.links[kept], out.links[i]);
        std::swap(out.linkKeys[kept++], out.linkKeys[i]);
      }
    u.linksGone.assign(out.links.begin() + std::ptrdiff_t(kept), out.links.end());
    u.linkKeysGone.assign(out.linkKeys.begin() + std::ptrdiff_t(kept), out.linkKeys.end());
    out.links.resize(kept), out.linkKeys.resize(kept);
    u.linksKept = kept;
    for (const auto& [k, p] : members)
      if (out.first[k] != p) addLink(out, k, k, p);
    for (const auto& [a, b] : out.pairs)
      if (((mark[a] | mark[b]) & kTouched) && linked(out, a, b)) addLink(out, a, b, 0);
  }
  for (const uint32_t k : touched) mark[k] = 0;
  mark.resize(out.keys.size());
  return true;
}

void undoRescan(SimilarKeys&& f, PairMemory& m) {
  RescanUndo& u = *f.undo;
  f.keyOf.resize(u.positions), f.pictures.resize(u.positions), f.ids.resize(u.positions);
  for (size_t i = 0; i < u.tail.size(); ++i) {
    const size_t p = u.positions - u.tail.size() + i;
    f.keyOf[p] = u.tail[i].first, f.ids[p] = u.tail[i].second, f.pictures[p] = f.keys[u.tail[i].first];
  }
  for (const auto& [p, k] : u.keyWas) f.keyOf[p] = k, f.pictures[p] = f.keys[k];
  for (const auto& [k, first, last] : u.spanWas) f.first[k] = first, f.last[k] = last;
  f.keys.resize(u.keys), f.first.resize(u.keys), f.last.resize(u.keys), f.marks.resize(u.keys);
  f.pairs.resize(u.pairsKept);
  f.pairs.insert(f.pairs.end(), u.pairsGone.begin(), u.pairsGone.end());
  f.links.resize(u.linksKept), f.linkKeys.resize(u.linksKept);
  f.links.insert(f.links.end(), u.linksGone.begin(), u.linksGone.end());
  f.linkKeys.insert(f.linkKeys.end(), u.linkKeysGone.begin(), u.linkKeysGone.end());
  f.joined.clear();
  f.complete = true;
  const int64_t threshold = u.threshold;
  f.undo.reset();
  static_cast<SimilarKeys&>(m) = std::move(f);
  m.threshold = threshold;
}

}  // namespace fd

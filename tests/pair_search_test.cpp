// The search for similar pictures: exactly the pairs that comparing every pair finds, from a
// fresh search and from a rescan that takes what an earlier search found.
#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "scan/grouping.h"
#include "scan/hash_index.h"
#include "scan/pair_search.h"
#include "scan/state.h"

using namespace fd;

namespace {

using Shapes = std::vector<std::pair<int64_t, int64_t>>;

// Camera shapes, and shapes on both sides of the 8 % edge measured either way round (1080 ×
// 1000 against the square passes only when the square has the lower ID, 1087 × 1000 never).
const Shapes kEdgeShapes = {{1000, 1000}, {1080, 1000}, {1081, 1000}, {1000, 1080}, {1000, 1087}, {1000, 1086},
                            {925, 1000},  {1087, 1000}, {1086, 1000}, {1440, 1000}, {1439, 1000}, {4000, 3000},
                            {4032, 3024}, {1333, 1000}, {0, 0},       {16, 0},      {0, 16}};

struct PoolSpec {
  const char* name;
  Shapes shapes;
  size_t bases;  // random hash words to draw from; 0: every hash random
  int maxFlips;  // bits flipped in each picture's hash
};

// Hashed pictures of the given shapes. Their IDs rise with gaps, and the pool is drawn in
// another order than its IDs.
std::vector<Item> pool(const PoolSpec& spec, size_t n, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> bases(spec.bases);
  for (auto& b : bases) b = rng();
  std::vector<Item> out(n);
  for (Item& it : out) {
    const auto& s = spec.shapes[rng() % spec.shapes.size()];
    it.W = s.first;
    it.H = s.second;
    it.h[0] = bases.empty() ? rng() : bases[rng() % bases.size()];
    it.h[1] = bases.empty() ? rng() : bases[rng() % bases.size()];
    for (int f = int(rng() % uint64_t(spec.maxFlips + 1)); f > 0; --f) it.h[rng() % 2] ^= 1ull << (rng() % 64);
    it.hashOK = true;
  }
  std::shuffle(out.begin(), out.end(), rng);
  int64_t id = 0;
  for (Item& it : out) it.ID = id += 1 + int64_t(rng() % 3);
  return out;
}

std::vector<const Item*> candidates(const std::vector<Item>& items) {
  std::vector<const Item*> c;
  for (const Item& it : items) c.push_back(&it);
  std::sort(c.begin(), c.end(), [](const Item* a, const Item* b) { return a->ID < b->ID; });
  return c;
}

std::vector<ItemPair> naive(const std::vector<const Item*>& cand, int64_t t) {
  auto p = similarPairsNaive(cand, t);
  std::sort(p.begin(), p.end());
  return p;
}

// For each item, the smallest ID of its part.
std::map<int64_t, int64_t> partition(const std::vector<const Item*>& cand, const std::vector<ItemPair>& links) {
  std::map<int64_t, int64_t> parent;
  std::function<int64_t(int64_t)> find = [&](int64_t x) {
    auto it = parent.find(x);
    if (it == parent.end() || it->second == x) return x;
    return it->second = find(it->second);
  };
  for (auto [a, b] : links) {
    a = find(a), b = find(b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
  std::map<int64_t, int64_t> out;
  for (const Item* it : cand) out[it->ID] = find(it->ID);
  return out;
}

const std::vector<PoolSpec> kPools = {
    {"random bits", {{4000, 3000}, {3000, 4000}, {1920, 1080}}, 0, 0},
    {"clustered", {{4000, 3000}, {4032, 3024}, {3000, 4000}, {1920, 1080}}, 60, 14},
    {"many equal hashes", {{4000, 3000}, {1000, 1000}, {1080, 1000}}, 5, 1},
    {"one shape", {{4000, 3000}}, 120, 16},
    {"shapes at the edge", kEdgeShapes, 30, 10},
};

}  // namespace

TEST(PairSearch, FindsExactlyThePairsOfComparingEveryPair) {
  std::atomic<int32_t> noCancel{0};
  for (const PoolSpec& spec : kPools) {
    const std::vector<Item> items = pool(spec, 2500, 11);
    const auto cand = candidates(items);
    for (int64_t t : {6, 12, 20}) {
      const auto want = naive(cand, t);
      for (int workers : {1, 3}) {
        const SimilarKeys found = searchSimilar(candidatesOf(cand), t, workers, noCancel);
        EXPECT_TRUE(found.complete);
        EXPECT_EQ(pairsOf(found, candidatesOf(cand)), want) << spec.name << ", threshold " << t << ", workers " << workers;
        EXPECT_EQ(partition(cand, linksOf(found)), partition(cand, want)) << spec.name << ", threshold " << t;
      }
    }
  }
  // Enough pictures of one shape that every threshold is searched through the tables.
  const std::vector<Item> many = pool({"large", {{4000, 3000}}, 400, 18}, 20000, 12);
  const auto cand = candidates(many);
  for (int64_t t : {6, 12, 20}) {
    ASSERT_GT(planIndex(many.size(), int(t)).chunks, 0);
    // The progress tells each part of the search once, out of one total.
    std::mutex mu;
    std::vector<size_t> told;
    std::set<size_t> totals;
    const SearchProgress progress = [&](size_t over, size_t parts) {
      std::lock_guard lock(mu);
      told.push_back(over);
      totals.insert(parts);
    };
    EXPECT_EQ(pairsOf(searchSimilar(candidatesOf(cand), t, 2, noCancel, nullptr, progress), candidatesOf(cand)), naive(cand, t))
        << "threshold " << t;
    ASSERT_EQ(totals.size(), 1u) << "threshold " << t;
    ASSERT_GT(*totals.begin(), 1u);
    std::vector<size_t> each(*totals.begin());
    std::iota(each.begin(), each.end(), size_t(1));
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, each) << "threshold " << t;
  }
}

TEST(PairSearch, OrderOfIdsDecidesPairsAtTheShapeEdge) {
  // 925 × 1000 against 1000 × 1000 passes the shape test only when the square one has the
  // lower ID. Each line is a set of pictures with one hash, in ID order.
  const std::vector<std::vector<std::pair<int64_t, int64_t>>> orders = {
      {{925, 1000}, {1000, 1000}, {925, 1000}},    // linked through the later of the two
      {{1000, 1000}, {925, 1000}, {1000, 1000}},   // linked through the earlier square
      {{925, 1000}, {925, 1000}, {1000, 1000}},    // never linked to the square
      {{1000, 1000}, {1000, 1000}, {925, 1000}}};  // linked to both
  std::atomic<int32_t> noCancel{0};
  for (const auto& order : orders) {
    std::vector<Item> few(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      few[i].ID = int64_t(i);
      few[i].W = order[i].first;
      few[i].H = order[i].second;
      few[i].h[0] = 0x0123456789ABCDEFull;
      few[i].h[1] = 0x0F0F0F0F0F0F0F0Full ^ (i == 2 ? 1 : 0);
      few[i].hashOK = true;
    }
    const auto cand = candidates(few);
    const SimilarKeys found = searchSimilar(candidatesOf(cand), 6, 1, noCancel);
    EXPECT_EQ(pairsOf(found, candidatesOf(cand)), naive(cand, 6)) << order[0].first << " " << order[1].first << " " << order[2].first;
    EXPECT_EQ(partition(cand, linksOf(found)), partition(cand, naive(cand, 6)));
  }
}

TEST(PairSearch, IndexJoinsMeetEveryPairOnceWhateverThePlan) {
  std::mt19937_64 rng(5);
  const std::vector<Item> items = pool({"clustered", {{1, 1}}, 10, 8}, 3000, 6);
  std::vector<Bits128> hashes;
  for (const Item& it : items) hashes.push_back(spreadBits(it.h));
  const auto n = uint32_t(hashes.size());
  // A band of ids around each, as shapes make; and a tenth of the hashes held apart.
  std::vector<uint32_t> low(n), reach(n);
  std::vector<char> mine(n, 0);
  std::vector<uint32_t> mineIds;
  for (uint32_t x = 0; x < n; ++x) {
    low[x] = x < 700 ? 0 : x - 700;
    reach[x] = std::min(n - 1, x + 700);
    if (rng() % 10 == 0) mine[x] = 1, mineIds.push_back(x);
  }
  std::vector<Bits128> probes;  // a few bits off some of the hashes
  std::vector<uint32_t> probeLow, probeReach;
  for (uint32_t x = 0; x < n; x += 5) {
    Bits128 h = hashes[x];
    for (int f = int(rng() % 4); f > 0; --f) h ^= Bits128(1) << (rng() % 128);
    probes.push_back(h);
    probeLow.push_back(low[x]);
    probeReach.push_back(reach[x]);
  }
  const auto plan = [](int t, int chunks, int bits, std::vector<int> radius) {
    IndexPlan p;
    p.threshold = t, p.chunks = chunks, p.bits = bits;
    std::copy(radius.begin(), radius.end(), p.radius);
    return p;
  };
  const std::vector<IndexPlan> plans = {
      plan(6, 7, 18, {0, 0, 0, 0, 0, 0, 0}), plan(6, 4, 10, {1, 1, 1, 0}),  // 40 of 128 bits
      plan(12, 5, 12, {2, 2, 2, 1, 1}),      plan(20, 9, 14, {2, 2, 2, 1, 1, 1, 1, 1, 1}),
      plan(20, 3, 8, {7, 6, 5}),             planIndex(n, 12),
      plan(20, 0, 0, {})};  // no tables
  for (const IndexPlan& p : plans) {
    std::vector<IdPair> want, wantAcross;
    for (uint32_t x = 0; x < n; ++x)
      for (uint32_t y = x + 1; y <= reach[x]; ++y) {
        const Bits128 d = hashes[x] ^ hashes[y];
        if (__builtin_popcountll(uint64_t(d)) + __builtin_popcountll(uint64_t(d >> 64)) > p.threshold) continue;
        want.push_back({x, y});
        if (mine[x] || mine[y]) wantAcross.push_back({x, y});
      }
    const HashIndex all(hashes, p, 2), some(hashes, p, 2, &mineIds);
    std::vector<IdPair> got, gotAcross;
    for (size_t part = 0; part < all.parts(); ++part) all.join(part, reach, got);
    for (size_t part = 0; part < some.parts(); ++part) some.joinAcross(part, all, mine, low, reach, gotAcross);
    std::sort(got.begin(), got.end());
    std::sort(gotAcross.begin(), gotAcross.end());
    // Hashes held apart, near those held here, probed against the index at its threshold and
    // at a narrower one.
    for (const int t : {p.threshold, p.threshold / 2}) {
      const HashIndex probe(probes, p, 2, nullptr, true);
      std::vector<IdPair> wantProbe, gotProbe;
      for (uint32_t x = 0; x < probes.size(); ++x)
        for (uint32_t y = probeLow[x]; y <= probeReach[x]; ++y) {
          const Bits128 d = probes[x] ^ hashes[y];
          if (__builtin_popcountll(uint64_t(d)) + __builtin_popcountll(uint64_t(d >> 64)) <= t) wantProbe.push_back({x, y});
        }
      for (size_t part = 0; part < probe.parts(); ++part) probe.joinProbe(part, all, probeLow, probeReach, t, gotProbe);
      std::sort(gotProbe.begin(), gotProbe.end());
      EXPECT_GT(wantProbe.size(), 50u);
      EXPECT_EQ(gotProbe, wantProbe) << "probed at " << t << ", " << p.chunks << " chunks of " << p.bits;
    }
    EXPECT_GT(want.size(), 100u);
    EXPECT_EQ(got, want) << "threshold " << p.threshold << ", " << p.chunks << " chunks of " << p.bits;
    EXPECT_EQ(gotAcross, wantAcross) << "threshold " << p.threshold << ", " << p.chunks << " chunks of " << p.bits;
  }
}

TEST(PairSearch, RescanTakesEarlierPairsAndFindsExactlyWhatAFreshSearchFinds) {
  std::mt19937_64 rng(21);
  const PoolSpec spec{"shapes at the edge", kEdgeShapes, 40, 12};
  std::vector<Item> before = pool(spec, 3000, 22);
  std::atomic<int32_t> noCancel{0};
  PairMemory memory;
  linkSimilar(candidatesOf(candidates(before)), 12, 2, noCancel, &memory);
  ASSERT_EQ(memory.threshold, 12);
  ASSERT_FALSE(memory.pairs.empty());

  // The next scans. Files changed where they are, new ones found last: most pictures are
  // where they were, and keep their keys without a sort; among the changed, some take the
  // hash and shape of another picture (a key held before) and two the same new one.
  const auto inPlace = [&] {
    std::vector<Item> after = before;
    std::sort(after.begin(), after.end(), [](const Item& a, const Item& b) { return a.ID < b.ID; });
    for (size_t i = 0; i < after.size(); ++i) {
      if (rng() % 20 != 0) continue;
      Item& it = after[i];
      if (i % 3 == 0) {
        const Item& other = after[rng() % after.size()];
        it.W = other.W, it.H = other.H, it.h[0] = other.h[0], it.h[1] = other.h[1];
      } else {
        it.h[rng() % 2] ^= 1ull << (rng() % 64);
      }
    }
    after[10].h[0] = after[20].h[0] = 0x0F0F0F0F0F0F0F0Full;
    after[10].h[1] = after[20].h[1] = 42;
    after[10].W = after[20].W = 4000, after[10].H = after[20].H = 3000;
    for (Item& it : pool(spec, 300, 23)) {
      it.ID += after.back().ID;
      after.push_back(it);
    }
    return after;
  };
  // A tenth gone, a twentieth changed, new pictures, and two halves of the library found in
  // the other order (as when two roots swap places), so that pictures that did not change
  // meet each other in another order of IDs.
  const auto swapped = [&] {
    std::vector<Item> after;
    for (const Item& it : before) {
      if (rng() % 10 == 0) continue;
      after.push_back(it);
      if (rng() % 20 == 0) after.back().h[rng() % 2] ^= 1ull << (rng() % 64);
    }
    for (Item& it : pool(spec, 300, 23)) after.push_back(it);
    const auto half = std::ptrdiff_t(after.size() / 2);
    std::sort(after.begin(), after.end(), [](const Item& a, const Item& b) { return a.ID < b.ID; });
    std::rotate(after.begin(), after.begin() + half, after.end());
    for (size_t i = 0; i < after.size(); ++i) after[i].ID = int64_t(i);
    return after;
  };
  for (const auto& [what, next] : {std::pair<const char*, std::function<std::vector<Item>()>>{"in place", inPlace},
                                   {"halves swapped", swapped}}) {
    SCOPED_TRACE(what);
    const std::vector<Item> after = next();
    const auto cand = candidates(after);
    // At the same threshold, at a lower one (the earlier pairs narrowed down) and at a higher
    // one (searched afresh).
    for (int64_t t : {12, 6, 20}) {
      PairMemory used = memory;
      const SimilarKeys found = searchSimilar(candidatesOf(cand), t, 2, noCancel, &used);
      EXPECT_EQ(pairsOf(found, candidatesOf(cand)), naive(cand, t)) << "threshold " << t;
      EXPECT_EQ(partition(cand, linksOf(found)), partition(cand, naive(cand, t)));
      remember(SimilarKeys(found), t, used);
      EXPECT_EQ(used.threshold, t);
      EXPECT_EQ(pairsOf(searchSimilar(candidatesOf(cand), t, 2, noCancel, &used), candidatesOf(cand)), naive(cand, t)) << "threshold " << t;
    }
  }
  // Rescans one after another, each on what the last one left: pictures changed back to what
  // they were (keys that no picture held are held again), keys met by the rescan before, the
  // last files gone; one of them cancelled, which puts the memory back as it found it.
  {
    std::vector<Item> original = before;
    std::sort(original.begin(), original.end(), [](const Item& a, const Item& b) { return a.ID < b.ID; });
    std::vector<Item> current = original;
    PairMemory chain = memory;
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      std::vector<Item> next = current;
      for (size_t i = 0; i < next.size(); ++i) {
        if (rng() % 25 != 0) continue;
        if (rng() % 2 && i < original.size()) {
          next[i] = original[i];
        } else {
          next[i].h[rng() % 2] ^= 1ull << (rng() % 64);
        }
      }
      if (round == 2) {
        next.resize(next.size() - 200);
      } else {
        for (Item& it : pool(spec, 100, 30 + uint32_t(round))) {
          it.ID += next.back().ID;
          next.push_back(it);
        }
      }
      const auto cand = candidates(next);
      if (round == 1) {
        std::atomic<int32_t> cancelled{1};
        const PairMemory was = chain;
        const SimilarKeys cut = searchSimilar(candidatesOf(cand), 12, 2, cancelled, &chain);
        EXPECT_FALSE(cut.complete);
        remember(SimilarKeys(cut), 12, chain);
        const auto sorted = [](auto v) {  // pairs and links are sets: their order is of no account
          std::sort(v.begin(), v.end());
          return v;
        };
        EXPECT_EQ(sorted(chain.pairs), sorted(was.pairs));
        EXPECT_EQ(sorted(chain.links), sorted(was.links));
        EXPECT_EQ(chain.keyOf, was.keyOf);
        EXPECT_EQ(chain.first, was.first);
        EXPECT_EQ(chain.keys.size(), was.keys.size());
      }
      const SimilarKeys found = searchSimilar(candidatesOf(cand), 12, 2, noCancel, &chain);
      EXPECT_TRUE(found.undo) << "searched as a rescan";
      EXPECT_EQ(pairsOf(found, candidatesOf(cand)), naive(cand, 12));
      EXPECT_EQ(partition(cand, linksOf(found)), partition(cand, naive(cand, 12)));
      remember(SimilarKeys(found), 12, chain);
      current = std::move(next);
    }
  }

  const std::vector<Item> after = swapped();
  const auto cand = candidates(after);

  // A cancelled search keeps nothing of itself; the memory stays as it was and still serves.
  std::atomic<int32_t> cancelled{1};
  PairMemory kept = memory;
  const SimilarKeys cut = searchSimilar(candidatesOf(cand), 12, 2, cancelled, &kept);
  EXPECT_FALSE(cut.complete);
  remember(SimilarKeys(cut), 12, kept);
  EXPECT_EQ(kept.pairs, memory.pairs);
  EXPECT_EQ(pairsOf(searchSimilar(candidatesOf(cand), 12, 2, noCancel, &kept), candidatesOf(cand)), naive(cand, 12));
}

TEST(PairSearch, CancelledSearchJoinsOnlyWhatNeedsNoSearch) {
  const std::vector<Item> items = pool({"many equal hashes", {{4000, 3000}}, 5, 2}, 500, 3);
  const auto cand = candidates(items);
  std::atomic<int32_t> cancelled{1};
  const SimilarKeys found = searchSimilar(candidatesOf(cand), 20, 2, cancelled);
  EXPECT_TRUE(found.pairs.empty());
  // Pictures of one shape and one hash are the same key: joined without comparing anything.
  for (const auto& [a, b] : linksOf(found)) {
    const auto at = [&](int64_t id) { return *std::find_if(cand.begin(), cand.end(), [&](auto* c) { return c->ID == id; }); };
    EXPECT_EQ(at(a)->h[0], at(b)->h[0]);
    EXPECT_EQ(at(a)->h[1], at(b)->h[1]);
  }
}

TEST(PairSearch, CrowdsOfLikePicturesAreJoinedWithoutListingEveryPair) {
  // Thousands of distinct hashes all within 6 of each other, in two shapes that agree one
  // way round only: millions of pairs, more than are worth holding.
  std::mt19937_64 rng(8);
  std::vector<Item> items(3000);
  for (size_t i = 0; i < items.size(); ++i) {
    Item& it = items[i];
    it.ID = int64_t(i);
    it.W = rng() % 2 ? 1000 : 925;
    it.H = 1000;
    it.h[0] = 0x5555AAAA5555AAAAull;
    it.h[1] = 0x0123456789ABCDEFull;
    for (int f = 0; f < 3; ++f) it.h[0] ^= 1ull << (rng() % 20);
    it.hashOK = true;
  }
  const auto cand = candidates(items);
  std::atomic<int32_t> noCancel{0};
  const SimilarKeys found = searchSimilar(candidatesOf(cand), 6, 2, noCancel);
  EXPECT_FALSE(found.complete);  // folded: not to be remembered
  EXPECT_FALSE(found.joined.empty());
  EXPECT_EQ(partition(cand, linksOf(found)), partition(cand, naive(cand, 6)));
  PairMemory memory;
  remember(SimilarKeys(found), 6, memory);
  EXPECT_EQ(memory.threshold, 0);

  // The same crowd found by a rescan of a library searched before: the rescan gives way to a
  // search that folds it, and the memory of the library stays as it was, still of use.
  std::vector<Item> library = pool({"random bits", {{1000, 1000}}, 0, 0}, 20000, 9);
  std::sort(library.begin(), library.end(), [](const Item& a, const Item& b) { return a.ID < b.ID; });
  linkSimilar(candidatesOf(candidates(library)), 6, 2, noCancel, &memory);
  ASSERT_EQ(memory.threshold, 6);
  const PairMemory was = memory;
  std::vector<Item> grown = library;
  for (Item it : items) {
    it.ID += library.back().ID + 1;
    grown.push_back(it);
  }
  const auto all = candidates(grown);
  const SimilarKeys again = searchSimilar(candidatesOf(all), 6, 2, noCancel, &memory);
  EXPECT_FALSE(again.complete);
  EXPECT_EQ(partition(all, linksOf(again)), partition(all, naive(all, 6)));
  remember(SimilarKeys(again), 6, memory);
  EXPECT_EQ(memory.threshold, 6);
  EXPECT_EQ(memory.keyOf, was.keyOf);
  EXPECT_EQ(memory.pairs.size(), was.pairs.size());
  const auto libraryOnly = candidates(library);
  EXPECT_EQ(pairsOf(searchSimilar(candidatesOf(libraryOnly), 6, 2, noCancel, &memory), candidatesOf(libraryOnly)),
            naive(libraryOnly, 6));
}

TEST(PairSearch, GroupsOfARescanAreThoseOfAFreshScan) {
  // Equal waste everywhere: the order of the groups must not depend on how they were found.
  std::vector<Item> drawn = pool({"clustered", {{4000, 3000}, {1000, 1000}, {1080, 1000}}, 50, 10}, 2000, 31);
  std::sort(drawn.begin(), drawn.end(), [](const Item& a, const Item& b) { return a.ID < b.ID; });
  std::vector<ItemRef> items;
  for (size_t i = 0; i < drawn.size(); ++i) {
    auto it = std::make_shared<Item>(drawn[i]);
    it->ID = int64_t(i);
    it->Path = "/p/" + std::to_string(i) + ".jpg";
    it->Size = 1000;
    items.push_back(it);
  }
  const auto text = [](const std::vector<GroupRef>& groups) {
    std::string s;
    for (const auto& g : groups) {
      s += std::to_string(g->ID) + g->Kind + std::to_string(g->Waste) + ":";
      for (const auto& m : g->Items) s += std::to_string(m.ID) + "/" + std::to_string(m.Match) + (m.Best ? "*" : "") + " ";
      s += "\n";
    }
    return s;
  };
  cancelFlag = 0;
  PairMemory memory;
  buildGroups(items, 20, 2, &memory);
  for (size_t i = 0; i < items.size(); i += 7) items[i]->h[1] ^= 0x10;  // changed since
  const std::string fresh = text(buildGroups(items, 20, 2));
  EXPECT_EQ(text(buildGroups(items, 20, 2, &memory)), fresh);
  EXPECT_EQ(text(buildGroups(items, 20, 1, &memory)), fresh);
  EXPECT_GT(std::count(fresh.begin(), fresh.end(), '\n'), 20);
}

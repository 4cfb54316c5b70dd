// Joining identical and similar items into ranked groups.
#include <algorithm>
#include <random>
#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "scan/grouping.h"
#include "scan/pair_search.h"
#include "scan/state.h"

using namespace fd;

namespace {

struct Builder {
  std::vector<ItemRef> items;
  ItemRef& add(std::string path, int64_t size, int64_t w = 0, int64_t h = 0, std::string sha = "",
               uint64_t h0 = 0, uint64_t h1 = 0, bool ok = false, int64_t mod = 1000) {
    auto it = std::make_shared<Item>();
    it->ID = int64_t(items.size());
    it->Path = std::move(path);
    it->Size = size;
    it->W = w;
    it->H = h;
    it->sha = std::move(sha);
    it->h[0] = h0;
    it->h[1] = h1;
    it->hashOK = ok;
    it->Mod = mod;
    items.push_back(it);
    return items.back();
  }
};

std::vector<int64_t> memberIds(const Group& g) {
  std::vector<int64_t> ids;
  for (const auto& m : g.Items) ids.push_back(m.ID);
  return ids;
}

std::vector<int64_t> matches(const Group& g) {
  std::vector<int64_t> v;
  for (const auto& m : g.Items) v.push_back(m.Match);
  return v;
}

uint64_t bits(int n) { return n == 0 ? 0 : (~0ull >> (64 - n)); }

struct GroupingTest : ::testing::Test {
  void SetUp() override { cancelFlag = 0; }
};

}  // namespace

TEST_F(GroupingTest, IdenticalCopiesRankedByMarksThenTimeThenPathLength) {
  Builder b;
  b.add("/p/IMG (1).jpg", 500, 0, 0, "s1", 0, 0, false, 100);
  b.add("/p/long-name.jpg", 500, 0, 0, "s1", 0, 0, false, 200);
  b.add("/p/short.jpg", 500, 0, 0, "s1", 0, 0, false, 200);
  b.add("/p/alone.jpg", 500, 0, 0, "s2");
  auto groups = buildGroups(b.items, 0, 2);
  ASSERT_EQ(groups.size(), 1u);
  const Group& g = *groups[0];
  EXPECT_EQ(g.Kind, "aynı");
  EXPECT_EQ(memberIds(g), (std::vector<int64_t>{2, 1, 0}));
  EXPECT_EQ(matches(g), (std::vector<int64_t>{100, 100, 100}));
  EXPECT_TRUE(g.Items[0].Best);
  EXPECT_FALSE(g.Items[1].Best || g.Items[2].Best);
  EXPECT_EQ(g.Waste, 1000);
  EXPECT_EQ(g.Items[0].Name, "short.jpg");
  EXPECT_EQ(g.Items[0].Dir, "/p");
  EXPECT_EQ(g.ID, 0);
}

TEST_F(GroupingTest, IdenticalPairPlusRescaledCopyInBothRankOrders) {
  // The identical twins rank first: the twin shows 100, the rescaled copy its hash distance.
  Builder b;
  b.add("/p/a.jpg", 900, 2000, 1500, "t", 0, 0, true);
  b.add("/p/b.jpg", 900, 2000, 1500, "t", 0, 0, true);
  b.add("/p/small.jpg", 100, 1000, 750, "", bits(3), 0, true);
  auto g = buildGroups(b.items, 6, 2);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0]->Kind, "benzer");
  EXPECT_EQ(memberIds(*g[0]), (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(matches(*g[0]), (std::vector<int64_t>{100, 100, 98}));

  // The rescaled copy has more pixels and ranks first: both twins show the distance value.
  Builder c;
  c.add("/p/a.jpg", 900, 1000, 750, "t", 0, 0, true);
  c.add("/p/b.jpg", 900, 1000, 750, "t", 0, 0, true);
  c.add("/p/big.jpg", 100, 4000, 3000, "", bits(6), 0, true);
  auto h = buildGroups(c.items, 6, 2);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(memberIds(*h[0]), (std::vector<int64_t>{2, 0, 1}));
  EXPECT_EQ(matches(*h[0]), (std::vector<int64_t>{100, 95, 95}));
  EXPECT_EQ(h[0]->Waste, 1800);
}

TEST_F(GroupingTest, ThresholdShapeAndChaining) {
  Builder b;
  b.add("/a.jpg", 10, 400, 300, "", 0, 0, true);
  b.add("/b.jpg", 11, 400, 300, "", bits(6), 0, true);      // distance 6 from a: joined
  b.add("/c.jpg", 12, 400, 300, "", 0, bits(7), true);      // distance 7 from a, 13 from b
  b.add("/wide.jpg", 13, 1600, 900, "", 0, 0, true);        // 16:9: never compared with 4:3
  b.add("/unfit.jpg", 14, 400, 300, "", 0, 0, false);       // hash not fit: never compared
  auto g = buildGroups(b.items, 6, 2);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(memberIds(*g[0]), (std::vector<int64_t>{1, 0}));

  // A–B and B–C at distance 5 chain A, B and C, although A–C is 10 apart.
  Builder c;
  c.add("/a.jpg", 10, 400, 300, "", 0, 0, true);
  c.add("/b.jpg", 10, 400, 300, "", bits(5), 0, true);
  c.add("/c.jpg", 10, 400, 300, "", bits(5), bits(5), true);
  auto h = buildGroups(c.items, 6, 2);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0]->Items.size(), 3u);
  EXPECT_EQ(matches(*h[0]), (std::vector<int64_t>{100, 96, 92}));

  // Threshold 0 means identical copies only, however close the hashes.
  EXPECT_TRUE(buildGroups(c.items, 0, 2).empty());
}

TEST_F(GroupingTest, GroupsOrderedByWasteWithIdsByPosition) {
  Builder b;
  b.add("/a1", 100, 0, 0, "a");
  b.add("/b1", 300, 0, 0, "b");
  b.add("/a2", 100, 0, 0, "a");
  b.add("/b2", 300, 0, 0, "b");
  b.add("/c1", 50, 0, 0, "c");
  b.add("/c2", 50, 0, 0, "c");
  b.add("/c3", 50, 0, 0, "c");
  auto g = buildGroups(b.items, 0, 2);
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0]->Waste, 300);
  EXPECT_EQ(g[1]->Waste, 100);
  EXPECT_EQ(g[2]->Waste, 100);
  for (size_t i = 0; i < g.size(); ++i) EXPECT_EQ(g[i]->ID, int64_t(i));

  publishResults(b.items, g);
  std::lock_guard lock(stateMu);
  EXPECT_EQ(allItems.size(), 7u);
  EXPECT_EQ(allGroups.size(), 3u);
  EXPECT_EQ(scanPhase, "Tamamlandı");
}

// The partition of the items that a list of joined pairs makes: for each item, the smallest
// ID in its part.
std::map<int64_t, int64_t> partition(const std::vector<fd::ItemPair>& links) {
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
  for (auto [a, b] : links) out[a] = find(a), out[b] = find(b);
  return out;
}

// `n` hashed pictures of the given shapes, IDs 0 to n − 1, whose hashes are two of `bases`
// random words with up to `maxFlips` bits flipped.
static std::vector<Item> randomPool(std::mt19937_64& rng, const std::vector<std::pair<int64_t, int64_t>>& shapes,
                             size_t n, size_t baseCount, int maxFlips) {
  std::vector<uint64_t> bases(baseCount);
  for (auto& x : bases) x = rng();
  std::vector<Item> pool(n);
  for (size_t i = 0; i < n; ++i) {
    Item& it = pool[i];
    it.ID = int64_t(i);
    auto s = shapes[rng() % shapes.size()];
    it.W = s.first;
    it.H = s.second;
    it.h[0] = bases[rng() % bases.size()];
    it.h[1] = bases[rng() % bases.size()];
    for (int f = int(rng() % uint64_t(maxFlips + 1)); f > 0; --f) it.h[rng() % 2] ^= 1ull << (rng() % 64);
    it.hashOK = true;
  }
  return pool;
}

// Members under a folder the user keeps rank before all others, so that the best copy is one
// of them; each match is taken against the first member, and kept members are never waste.
TEST_F(GroupingTest, KeptMembersRankFirstAndAreNoWaste) {
  struct Member {
    const char* path;
    int64_t size, w, h;
    uint64_t h0;
    bool kept;
  };
  struct Case {
    const char* what;
    std::vector<Member> members;
    std::vector<int64_t> order, match;
    int64_t waste;
  } cases[] = {
      {"a kept copy of less resolution",
       {{"/dl/big.jpg", 900, 4000, 3000, 0, false}, {"/archive/small.jpg", 100, 1000, 750, bits(6), true}},
       {1, 0}, {100, 95}, 900},
      {"a kept copy that is the smaller file",
       {{"/dl/large.jpg", 900, 1000, 750, 0, false}, {"/archive/small.jpg", 500, 1000, 750, bits(2), true}},
       {1, 0}, {100, 98}, 900},
      {"two kept copies, ranked as always among themselves",
       {{"/dl/x.jpg", 900, 4000, 3000, 0, false},
        {"/archive/a.jpg", 100, 1000, 750, bits(3), true},
        {"/archive/b.jpg", 300, 2000, 1500, bits(1), true}},
       {2, 1, 0}, {100, 98, 99}, 900},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Builder b;
    for (const auto& m : c.members) b.add(m.path, m.size, m.w, m.h, "", m.h0, 0, true)->Protected = m.kept;
    const auto g = buildGroups(b.items, 12, 2);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(memberIds(*g[0]), c.order);
    EXPECT_EQ(matches(*g[0]), c.match);
    EXPECT_EQ(g[0]->Waste, c.waste);
    EXPECT_TRUE(g[0]->Items[0].Best);
    for (const auto& m : g[0]->Items) EXPECT_EQ(m.Protected, b.items[size_t(m.ID)]->Protected);
  }

  // A group whose every member is kept has nothing that may move: it is no group at all.
  Builder b;
  b.add("/archive/a.jpg", 500, 0, 0, "s")->Protected = true;
  b.add("/archive/old/a.jpg", 500, 0, 0, "s")->Protected = true;
  b.add("/dl/t.jpg", 700, 0, 0, "t");
  b.add("/dl/t (1).jpg", 700, 0, 0, "t");
  const auto g = buildGroups(b.items, 0, 2);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(memberIds(*g[0]), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(g[0]->ID, 0);
}

TEST(PairSearch, SameComponentsAsComparingEveryPair) {
  std::mt19937_64 rng(42);
  // Shapes include near-duplicates of common ratios and values right at the 8 % edge.
  const std::vector<std::pair<int64_t, int64_t>> shapes = {
      {4000, 3000}, {4032, 3024}, {3000, 4000}, {3000, 2000}, {1920, 1080}, {1000, 1000},
      {1080, 1000}, {1081, 1000}, {1000, 1080}, {1000, 1087}, {1000, 1086}, {1234, 999},
      {1333, 1000}, {1440, 1000}, {1439, 1000}, {0, 0}};
  std::vector<Item> pool = randomPool(rng, shapes, 3000, 40, 13);
  for (auto& it : pool) it.ID = it.ID * 3 + 1;
  std::vector<const Item*> cand;
  for (const auto& it : pool) cand.push_back(&it);
  for (int64_t t : {6, 12, 20}) {
    std::atomic<int32_t> noCancel{0};
    const auto slow = similarPairsNaive(cand, t);
    const auto want = partition(slow);
    EXPECT_GT(slow.size(), 100u);
    EXPECT_LT(want.size(), pool.size());  // not everything in one part
    for (int workers : {1, 2, 3}) {
      const auto fast = linkSimilar(cand, t, workers, noCancel);
      EXPECT_EQ(partition(fast), want) << "threshold " << t << ", workers " << workers;
      EXPECT_LE(fast.size(), pool.size() * size_t(workers) + 20 * pool.size() / 100);
    }
  }
  std::atomic<int32_t> cancelled{1};
  EXPECT_TRUE(linkSimilar(cand, 20, 2, cancelled).empty());
}

TEST(PairSearch, PicturesSharingAHashLinkAsIfComparedOneByOne) {
  // Few hashes, little noise: most pictures share their hash with others, within a shape and
  // in neighbouring shapes where the shape test passes one way round only.
  const std::vector<std::pair<int64_t, int64_t>> shapes = {
      {1080, 1000}, {1000, 1000}, {1081, 1000}, {1000, 1080}, {1000, 1087}, {1000, 1086}, {1440, 1000}, {1439, 1000}};
  std::mt19937_64 rng(7);
  const std::vector<Item> pool = randomPool(rng, shapes, 2000, 4, 2);
  std::vector<const Item*> cand;
  for (const auto& it : pool) cand.push_back(&it);
  std::atomic<int32_t> noCancel{0};

  // By hand: 925 × 1000 against 1000 × 1000 passes the shape test only when the square one
  // has the lower ID. Each line is a set of pictures with one hash, in ID order.
  const std::vector<std::vector<std::pair<int64_t, int64_t>>> orders = {
      {{925, 1000}, {1000, 1000}, {925, 1000}},    // linked through the later of the two
      {{1000, 1000}, {925, 1000}, {1000, 1000}},   // linked through the earlier square
      {{925, 1000}, {925, 1000}, {1000, 1000}},    // never linked to the square
      {{1000, 1000}, {1000, 1000}, {925, 1000}}};  // linked to both
  for (const auto& order : orders) {
    std::vector<Item> few(order.size());
    std::vector<const Item*> c;
    for (size_t i = 0; i < order.size(); ++i) {
      few[i].ID = int64_t(i);
      few[i].W = order[i].first;
      few[i].H = order[i].second;
      few[i].h[0] = 0x0123456789ABCDEFull;
      few[i].h[1] = 0x0F0F0F0F0F0F0F0Full;
      few[i].hashOK = true;
      c.push_back(&few[i]);
    }
    EXPECT_EQ(partition(linkSimilar(c, 6, 1, noCancel)), partition(similarPairsNaive(c, 6)))
        << order[0].first << " " << order[1].first << " " << order[2].first;
  }

  for (int64_t t : {1, 2, 6}) {
    const auto want = partition(similarPairsNaive(cand, t));
    std::set<int64_t> parts;
    for (const auto& [item, part] : want) parts.insert(part);
    EXPECT_GT(parts.size(), 1u);
    for (int workers : {1, 2}) {
      const auto fast = linkSimilar(cand, t, workers, noCancel);
      EXPECT_EQ(partition(fast), want) << "threshold " << t << ", workers " << workers;
      EXPECT_LE(fast.size(), pool.size() * size_t(workers + 1));
    }
  }
}

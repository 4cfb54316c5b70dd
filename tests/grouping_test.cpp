// Joining identical and similar items into ranked groups.
#include <algorithm>

#include <gtest/gtest.h>

#include "scan/grouping.h"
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

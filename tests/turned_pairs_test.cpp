// The search for turned and mirrored copies: with the plain search's pairs, exactly the
// groups that comparing every pair in every orientation makes; and the turn a member gets.
#include <algorithm>
#include <cmath>
#include <random>
#include <unordered_map>

#include <gtest/gtest.h>

#include "image/orientation.h"
#include "scan/forest.h"
#include "scan/hash_index.h"
#include "scan/pair_search.h"
#include "scan/turned_pairs.h"

using namespace fd;

namespace {

struct Pic {
  int64_t ID;
  int64_t W, H;
  TurnedHashes hashes;
};

uint64_t flipSome(uint64_t w, std::mt19937_64& rng, int flips) {
  for (int k = 0; k < flips; ++k) w ^= uint64_t(1) << (rng() % 64);
  return w;
}

// Random pictures of a few shapes; many are copies of an earlier one in some orientation (its
// hash in that orientation, a few bits flipped, the shape turned with it), some exact copies
// of another picture's every hash.
std::vector<Pic> library(size_t n, uint32_t seed, int maxFlips) {
  std::mt19937_64 rng(seed);
  const std::pair<int64_t, int64_t> shapes[] = {{4000, 3000}, {3000, 4000}, {1000, 1000}, {1080, 1000}, {1000, 1080}, {1920, 1080}};
  std::vector<Pic> out;
  int64_t id = 0;
  for (size_t i = 0; i < n; ++i) {
    Pic p;
    id += 1 + int64_t(rng() % 3);
    p.ID = id;
    p.hashes.mask = 0xFF;
    const size_t kind = rng() % 10;
    if (i > 0 && kind < 5) {
      const Pic& of = out[rng() % out.size()];
      const int o = int(rng() % kOrientations);
      const int flips = int(rng() % size_t(maxFlips + 1));
      p.W = swapsSides(o) ? of.H : of.W;
      p.H = swapsSides(o) ? of.W : of.H;
      // Its own hashes: the original's turned by o, then by each orientation.
      for (int q = 0; q < kOrientations; ++q) {
        const Hash128& src = of.hashes.of[composeOrientations(q, o)];
        p.hashes.of[q] = {{flipSome(src.h[0], rng, flips), flipSome(src.h[1], rng, flips)}, true};
      }
    } else if (i > 0 && kind == 5) {
      p = out[rng() % out.size()];
      p.ID = id;
    } else {
      const auto& s = shapes[rng() % std::size(shapes)];
      p.W = s.first;
      p.H = s.second;
      for (auto& h : p.hashes.of) h = {{rng(), rng()}, true};
    }
    out.push_back(p);
  }
  return out;
}

bool agree(double lower, double upper) { return !(std::fabs(lower - upper) / lower > 0.08); }
int dist(const Hash128& a, const Hash128& b) { return hammingDistance(a.h, b.h); }

// Components of every pair (p lower ID, q) where p in some orientation lies within the
// threshold of q, the shape of p turned agreeing with q's.
std::vector<int64_t> reference(const std::vector<Pic>& lib, int64_t t) {
  Forest<int64_t> f(lib.size());
  for (size_t i = 0; i < lib.size(); ++i)
    for (size_t j = i + 1; j < lib.size(); ++j)
      for (int o = 0; o < kOrientations; ++o) {
        const double ri = double(lib[i].W) / double(lib[i].H);
        if (dist(lib[i].hashes.of[o], lib[j].hashes.of[0]) <= t &&
            agree(swapsSides(o) ? 1 / ri : ri, double(lib[j].W) / double(lib[j].H))) {
          f.unite(int64_t(i), int64_t(j));
          break;
        }
      }
  std::vector<int64_t> root(lib.size());
  for (size_t i = 0; i < lib.size(); ++i) root[i] = f.find(int64_t(i));
  return root;
}

// The plain search's links and the turned search's, joined.
std::vector<int64_t> searched(const std::vector<Pic>& lib, int64_t t, int workers) {
  std::vector<Candidate> plain;
  std::vector<TurnedCandidate> turned;
  std::unordered_map<int64_t, int64_t> at;
  for (size_t i = 0; i < lib.size(); ++i) {
    const Pic& p = lib[i];
    at[p.ID] = int64_t(i);
    plain.push_back({p.ID, {double(p.W) / double(p.H), {p.hashes.of[0].h[0], p.hashes.of[0].h[1]}}});
    turned.push_back({p.ID, double(p.W) / double(p.H), &p.hashes});
  }
  const std::atomic<int32_t> cancel{0};
  Forest<int64_t> f(lib.size());
  for (const auto& [a, b] : linkSimilar(plain, t, workers, cancel)) f.unite(at[a], at[b]);
  for (const auto& [a, b] : linkTurned(turned, t, workers, cancel)) f.unite(at[a], at[b]);
  std::vector<int64_t> root(lib.size());
  for (size_t i = 0; i < lib.size(); ++i) root[i] = f.find(int64_t(i));
  return root;
}

// Two labellings describe the same partition.
bool samePartition(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
  std::unordered_map<int64_t, int64_t> ab, ba;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ab.emplace(a[i], b[i]).first->second != b[i]) return false;
    if (ba.emplace(b[i], a[i]).first->second != a[i]) return false;
  }
  return true;
}

}  // namespace

TEST(TurnedPairs, GroupsAsComparingEveryPairInEveryOrientation) {
  for (int64_t t : {6, 12, 20}) {
    for (size_t n : {size_t(40), size_t(3000)}) {
      SCOPED_TRACE(testing::Message() << "threshold " << t << ", " << n << " pictures");
      const auto lib = library(n, uint32_t(n + size_t(t)), int(t / 3));
      const auto want = reference(lib, t);
      EXPECT_TRUE(samePartition(searched(lib, t, 1), want));
      EXPECT_TRUE(samePartition(searched(lib, t, 3), want));
      // The library has copies through turns that the plain search alone does not join.
      size_t joined = 0;
      for (size_t i = 0; i < n; ++i) joined += want[i] != int64_t(i);
      EXPECT_GT(joined, n / 4);
    }
  }
  // The larger library is searched through the index, not pair by pair.
  EXPECT_GT(planIndex(3000, 6).chunks, 0);
}

// The lower ID decides which picture is turned: a 4:3 picture turned against a 3:4 one near
// the shape edge.
TEST(TurnedPairs, TheLowerIdIsTheOneTurned) {
  std::mt19937_64 rng(5);
  Pic a{1, 1070, 1000, {}}, b{2, 1000, 1000, {}};
  a.hashes.mask = b.hashes.mask = 0xFF;
  for (int o = 0; o < kOrientations; ++o) a.hashes.of[o] = {{rng(), rng()}, true};
  for (int o = 0; o < kOrientations; ++o) b.hashes.of[o] = {{rng(), rng()}, true};
  b.hashes.of[0] = a.hashes.of[1];  // b looks like a turned 90°
  // a turned: 1000 × 1070 against 1000 × 1000, 7 % measured against a's turned shape: passes.
  EXPECT_TRUE(samePartition(searched({a, b}, 6, 1), {0, 0}));
  EXPECT_TRUE(samePartition(reference({a, b}, 6), {0, 0}));
  // With b first, b is the one taken in every orientation: nothing of b's lies near a.
  b.ID = 0;
  EXPECT_TRUE(samePartition(searched({b, a}, 6, 1), {0, 1}));
  EXPECT_TRUE(samePartition(reference({b, a}, 6), {0, 1}));
}

// The turn of a member: the nearest orientation of the first member whose shape agrees, no
// turn on a tie.
TEST(TurnedPairs, BestTurnPrefersNoTurnAndAgreeingShapes) {
  TurnedHashes first;
  first.mask = 0xFF;
  for (int o = 0; o < kOrientations; ++o) first.of[o] = {{uint64_t(o) * 0x1111, ~uint64_t(o)}, true};
  uint64_t other[2] = {first.of[6].h[0] ^ 1, first.of[6].h[1]};
  EXPECT_EQ(bestTurn(first, 4.0 / 3, other, 4.0 / 3).orientation, 6);
  EXPECT_EQ(bestTurn(first, 4.0 / 3, other, 4.0 / 3).distance, 1);
  // Equal distance to orientations 0 and 2: no turn.
  TurnedHashes tie = first;
  tie.of[2] = tie.of[0];
  const uint64_t same[2] = {tie.of[0].h[0], tie.of[0].h[1]};
  EXPECT_EQ(bestTurn(tie, 1.0, same, 1.0).orientation, 0);
  // The nearest hash is of a quarter turn, but the shapes only agree unturned.
  const uint64_t quarter[2] = {first.of[1].h[0], first.of[1].h[1]};
  EXPECT_EQ(bestTurn(first, 16.0 / 9, quarter, 16.0 / 9).orientation, 0);
  EXPECT_EQ(bestTurn(first, 16.0 / 9, quarter, 9.0 / 16).orientation, 1);
}

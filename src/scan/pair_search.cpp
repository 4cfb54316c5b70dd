#include "scan/pair_search.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "core/threads.h"
#include "scan/forest.h"
#include "scan/ranking.h"

namespace fd {

namespace {

inline double shapeOf(const Item& it) { return double(it.W) / double(it.H); }

// The shape test, measured against the shape of the lower-ID picture.
inline bool shapesAgree(double lower, double upper) {
  return !(std::fabs(lower - upper) / lower > 0.08);
}

// Pictures with the same W/H value: every shape test between two classes has one answer.
// Members with the same hash are one entry: they are all linked to each other anyway, and
// whether any of them links to a picture of another class depends only on the lowest and the
// highest of their positions (the shape test is measured against the lower ID).
struct ShapeClass {
  double ratio = 0;
  std::vector<uint64_t> h;    // two words per entry, entries in ID order of their first member
  std::vector<int32_t> lo;    // candidate position (= ID order) of each entry's first member
  std::vector<int32_t> hi;    // ... and of its last
  struct Neighbour {
    int cls;
    bool fromHere;   // shapes agree when this class holds the lower ID
    bool fromThere;  // ... when the other class does
  };
  std::vector<Neighbour> near;  // later classes whose shapes may agree
};

struct HashWords {
  size_t operator()(const std::pair<uint64_t, uint64_t>& w) const {
    return size_t(w.first * 0x9E3779B97F4A7C15ull ^ w.second);
  }
};

// Inlined into a popcnt-enabled copy and a plain copy; the CPU decides at run time.
struct Scanner {
  [[gnu::always_inline]] static inline int distance(const uint64_t* a, const uint64_t* b) {
    return __builtin_popcountll(a[0] ^ b[0]) + __builtin_popcountll(a[1] ^ b[1]);
  }

  // Pairs of member k of class c with every later member of c and every member of the
  // neighbouring classes whose shape test passes.
  [[gnu::always_inline]] static inline void scan(const std::vector<ShapeClass>& classes, int c,
                                                 size_t k, int64_t t, Forest<int32_t>& joined) {
    const ShapeClass& sc = classes[size_t(c)];
    const uint64_t* a = &sc.h[2 * k];
    const int32_t aLo = sc.lo[k], aHi = sc.hi[k];
    const size_t n = sc.lo.size();
    for (size_t j = k + 1; j < n; ++j)
      if (distance(a, &sc.h[2 * j]) <= t) joined.unite(aLo, sc.lo[j]);
    for (const auto& nb : sc.near) {
      const ShapeClass& oc = classes[size_t(nb.cls)];
      const size_t m = oc.lo.size();
      for (size_t j = 0; j < m; ++j) {
        if (distance(a, &oc.h[2 * j]) > t) continue;
        // Some member here below some member there, with the shapes agreeing that way round,
        // or some member here above some member there.
        if ((nb.fromHere && aLo < oc.hi[j]) || (nb.fromThere && aHi > oc.lo[j])) joined.unite(aLo, oc.lo[j]);
      }
    }
  }
};

using ScanFn = void (*)(const std::vector<ShapeClass>&, int, size_t, int64_t, Forest<int32_t>&);

__attribute__((target("popcnt"))) void scanPopcnt(const std::vector<ShapeClass>& cl, int c,
                                                  size_t k, int64_t t, Forest<int32_t>& joined) {
  Scanner::scan(cl, c, k, t, joined);
}
void scanPlain(const std::vector<ShapeClass>& cl, int c, size_t k, int64_t t,
               Forest<int32_t>& joined) {
  Scanner::scan(cl, c, k, t, joined);
}

}  // namespace

std::vector<ItemPair> similarPairsNaive(const std::vector<const Item*>& cand,
                                            int64_t threshold) {
  std::vector<ItemPair> out;
  for (size_t a = 0; a < cand.size(); ++a) {
    const double rr = shapeOf(*cand[a]);
    for (size_t j = a + 1; j < cand.size(); ++j) {
      const double rs = shapeOf(*cand[j]);
      if (std::fabs(rr - rs) / rr > 0.08) continue;
      if (hashDistance(*cand[a], *cand[j]) <= threshold) out.push_back({cand[a]->ID, cand[j]->ID});
    }
  }
  return out;
}

std::vector<ItemPair> linkSimilar(const std::vector<const Item*>& cand, int64_t threshold,
                                  int workers, const std::atomic<int32_t>& cancel) {
  // Shapes that are not a finite positive number cannot be sorted into classes; they are
  // compared the plain way against everyone.
  std::vector<size_t> order, odd;
  std::vector<double> ratio(cand.size());
  for (size_t i = 0; i < cand.size(); ++i) {
    ratio[i] = shapeOf(*cand[i]);
    (std::isfinite(ratio[i]) && ratio[i] > 0 ? order : odd).push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ratio[a] < ratio[b]; });

  std::vector<ShapeClass> classes;
  std::vector<ItemPair> pairs;
  std::unordered_map<std::pair<uint64_t, uint64_t>, size_t, HashWords> entryOf;  // in the class
  for (size_t i : order) {
    const double r = ratio[i];
    if (classes.empty() || classes.back().ratio != r) {
      classes.push_back({r, {}, {}, {}, {}});
      entryOf.clear();
    }
    auto& c = classes.back();
    const auto [at, fresh] = entryOf.try_emplace({cand[i]->h[0], cand[i]->h[1]}, c.lo.size());
    if (!fresh) {  // the same hash as an earlier member: the same picture as far as we can tell
      pairs.push_back({cand[size_t(c.lo[at->second])]->ID, cand[i]->ID});
      c.hi[at->second] = int32_t(i);
      continue;
    }
    c.h.push_back(cand[i]->h[0]);
    c.h.push_back(cand[i]->h[1]);
    c.lo.push_back(int32_t(i));
    c.hi.push_back(int32_t(i));
  }
  for (size_t c = 0; c < classes.size(); ++c) {
    const double rc = classes[c].ratio;
    // Beyond 9 % wider no shape test can pass in either direction (8 % from each side).
    for (size_t d = c + 1; d < classes.size() && classes[d].ratio <= rc * 1.09; ++d) {
      const double rd = classes[d].ratio;
      const bool here = shapesAgree(rc, rd), there = shapesAgree(rd, rc);
      if (here || there) classes[c].near.push_back({int(d), here, there});
    }
  }

  // Work units: every member of every class, handed out through one shared cursor.
  std::vector<std::pair<int, size_t>> units;
  units.reserve(order.size());
  for (size_t c = 0; c < classes.size(); ++c)
    for (size_t k = 0; k < classes[c].lo.size(); ++k) units.push_back({int(c), k});

  const ScanFn scan = __builtin_cpu_supports("popcnt") ? scanPopcnt : scanPlain;
  std::atomic<int64_t> cursor{-1};
  std::mutex pairMu;
  auto worker = [&] {
    // Each worker joins what it finds in a forest of its own, so that a library where
    // everything matches everything needs no list of every pair; the links from each
    // member to its root carry the same components.
    Forest<int32_t> mine(cand.size());
    for (;;) {
      const int64_t a = ++cursor;
      if (a >= int64_t(units.size()) || cancel.load() == 1) break;
      scan(classes, units[size_t(a)].first, units[size_t(a)].second, threshold, mine);
    }
    std::vector<ItemPair> links;
    for (size_t i = 0; i < cand.size(); ++i) {
      const int32_t root = mine.find(int32_t(i));
      if (size_t(root) != i) links.push_back({cand[i]->ID, cand[size_t(root)]->ID});
    }
    std::lock_guard lock(pairMu);
    pairs.insert(pairs.end(), links.begin(), links.end());
  };
  // This thread is one of the workers, so the search goes on with whatever threads it gets.
  Helpers helpers;
  helpers.start(size_t(std::max(1, workers) - 1), worker);
  worker();
  helpers.wait();

  for (size_t o : odd) {
    if (cancel.load() == 1) break;
    const double ro = shapeOf(*cand[o]);
    for (size_t j = 0; j < cand.size(); ++j) {
      if (j == o) continue;
      const size_t lo = std::min(o, j), hi = std::max(o, j);
      if (j < o && std::find(odd.begin(), odd.end(), j) != odd.end()) continue;  // once a pair
      const double rl = lo == o ? ro : shapeOf(*cand[lo]);
      const double rh = hi == o ? ro : shapeOf(*cand[hi]);
      if (std::fabs(rl - rh) / rl > 0.08) continue;
      if (hashDistance(*cand[lo], *cand[hi]) <= threshold)
        pairs.push_back({cand[lo]->ID, cand[hi]->ID});
    }
  }
  return pairs;
}

}  // namespace fd

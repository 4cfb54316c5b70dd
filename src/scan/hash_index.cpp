#include "scan/hash_index.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/threads.h"

namespace fd {

namespace {

// Where each bit of the hash goes: a fixed shuffle. Bits of neighbouring cells tend to agree
// (a bright sky sets the same comparisons along a row); in one chunk they would make a few
// values common and their tables' buckets crowded.
struct Spread {
  std::array<std::array<Bits128, 256>, 16> byByte{};  // [byte of the hash][its value]
  Spread() {
    std::array<int, 128> to{};
    for (int i = 0; i < 128; ++i) to[size_t(i)] = i;
    uint64_t s = 0x243F6A8885A308D3ull;  // splitmix64, fixed seed
    for (int i = 127; i > 0; --i) {
      uint64_t z = (s += 0x9E3779B97F4A7C15ull);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      z ^= z >> 31;
      std::swap(to[size_t(i)], to[size_t(z % uint64_t(i + 1))]);
    }
    for (int byte = 0; byte < 16; ++byte)
      for (int v = 0; v < 256; ++v) {
        Bits128 out = 0;
        for (int k = 0; k < 8; ++k)
          if (v >> k & 1) out |= Bits128(1) << to[size_t(byte * 8 + k)];
        byByte[size_t(byte)][size_t(v)] = out;
      }
  }
};

const Spread& spread() {
  static const Spread s;
  return s;
}

double combinations(int n, int k) {
  double c = 1;
  for (int i = 0; i < k; ++i) c = c * double(n - i) / double(i + 1);
  return c;
}

// Values of `bits` bits within `radius` of 0.
double ballSize(int bits, int radius) {
  double s = 0;
  for (int k = 0; k <= radius; ++k) s += combinations(bits, k);
  return s;
}

// Every value of `bits` bits with `ones` bits set, below `from` set in `v`.
void addFlips(int bits, int ones, int from, uint32_t v, std::vector<uint32_t>& out) {
  if (ones == 0) return out.push_back(v);
  for (int b = from; b <= bits - ones; ++b) addFlips(bits, ones - 1, b + 1, v | 1u << b, out);
}

// Nearest first: they hold most of what is found.
std::vector<uint32_t> flipsWithin(int bits, int radius) {
  std::vector<uint32_t> out;
  for (int ones = 0; ones <= radius; ++ones) addFlips(bits, ones, 0, 0, out);
  return out;
}

// Costs in nanoseconds, measured on this code: a bucket walked (an empty one costs little, one
// with hashes in it the setting up of its walk), a candidate pair told apart by its sketches,
// and a pair compared whole where there are no tables.
constexpr double kBucketCost = 1.5;
constexpr double kFullBucketCost = 13.0;
constexpr double kCandidateCost = 0.7;
constexpr double kPairCost = 1.0;

}  // namespace

Bits128 spreadBits(const uint64_t h[2]) {
  const Spread& s = spread();
  Bits128 out = 0;
  for (int byte = 0; byte < 16; ++byte) out |= s.byByte[size_t(byte)][(h[byte / 8] >> (8 * (byte % 8))) & 0xFF];
  return out;
}

IndexPlan planIndex(size_t n, int threshold) {
  IndexPlan best;  // no chunks: compare every pair
  best.threshold = threshold;
  const double pairs = double(n) * double(n) / 2;
  double bestCost = kPairCost * pairs;
  // Up to about four buckets a hash: more would be mostly empty.
  const int maxBits = std::clamp(int(std::ceil(std::log2(double(std::max<size_t>(n, 2))))) + 2, 4, 24);
  for (int chunks = 1; chunks <= std::min(kMaxChunks, threshold + 1); ++chunks) {
    for (int bits = 4; bits <= std::min(maxBits, 128 / chunks); ++bits) {
      IndexPlan p;
      p.chunks = chunks;
      p.bits = bits;
      p.threshold = threshold;
      // The radii's (r + 1) must add up to threshold + 1: the rest spread evenly.
      const int spare = threshold + 1 - chunks;
      const double buckets = std::ldexp(1.0, bits);
      const double bucketCost = kBucketCost + kFullBucketCost * std::min(1.0, double(n) / buckets);
      double cost = 0;
      for (int c = 0; c < chunks; ++c) {
        p.radius[c] = spare / chunks + (c < spare % chunks ? 1 : 0);
        const double flips = ballSize(bits, p.radius[c]);
        cost += flips * (buckets * bucketCost + pairs / buckets * kCandidateCost);
      }
      if (p.radius[0] > bits || ballSize(bits, p.radius[0]) > double(1 << 16)) continue;
      if (cost < bestCost) bestCost = cost, best = p;
    }
  }
  return best;
}

struct HashIndex::Run {
  [[gnu::always_inline]] static inline int popcount(Bits128 x) {
    return __builtin_popcountll(uint64_t(x)) + __builtin_popcountll(uint64_t(x >> 64));
  }

  // Whether a chunk before `chunk` meets two hashes that differ in `x`: a pair is reported
  // through the first chunk that meets it only.
  [[gnu::always_inline]] static inline bool metEarlier(const HashIndex& ix, Bits128 x, int chunk) {
    for (int d = 0; d < chunk; ++d)
      if (popcount(x & ix.tables_[size_t(d)].mask) <= ix.plan_.radius[d]) return true;
    return false;
  }

  [[gnu::always_inline]] static inline void join(const HashIndex& ix, size_t part, const Join& with,
                                                 std::vector<IdPair>& out) {
    const int t = ix.plan_.threshold;
    const auto& h = ix.hashes_;
    const bool self = with.other == &ix;
    // Whether y may pair with x here: in the shape band of x, and met from x's side only
    // when both are held here.
    const auto allowed = [&](uint32_t x, uint32_t y) {
      if (self) return x < y && y <= with.reach[x];
      return y != x && y >= (*with.low)[x] && y <= with.reach[x] && !((*with.mine)[y] && y < x);
    };
    if (ix.plan_.chunks == 0) {  // no tables: a run of the hashes held, each against its band
      for (size_t i = part * kBlock; i < std::min(ix.ids_.size(), (part + 1) * kBlock); ++i) {
        const uint32_t x = ix.ids_[i];
        for (uint32_t y = self ? x + 1 : (*with.low)[x]; y <= with.reach[x]; ++y)
          if (allowed(x, y) && popcount(h[x] ^ h[y]) <= t) out.push_back({std::min(x, y), std::max(x, y)});
      }
      return;
    }
    // One chunk's buckets, each against the bucket whose value differs from its own by `flip`.
    const auto [c, flip] = ix.parts_[part];
    const Table& mine = ix.tables_[size_t(c)];
    const Table& theirs = with.other->tables_[size_t(c)];
    const auto buckets = uint32_t(mine.start.size() - 1);
    for (uint32_t v = 0; v < buckets; ++v) {
      const uint32_t w = v ^ flip;
      if (self && w < v) continue;  // that pair of buckets is met from w
      const uint32_t b0 = mine.start[v], b1 = mine.start[v + 1];
      const uint32_t c0 = theirs.start[w], c1 = theirs.start[w + 1];
      if (b0 == b1 || c0 == c1) continue;
      for (uint32_t i = b0; i < b1; ++i) {
        const uint32_t x = mine.ids[i];
        const uint64_t sx = mine.sketches[i];
        for (uint32_t j = self && flip == 0 ? i + 1 : c0; j < c1; ++j) {
          if (__builtin_popcountll(sx ^ theirs.sketches[j]) > t) continue;
          const uint32_t y = theirs.ids[j];
          const uint32_t lo = std::min(x, y), hi = std::max(x, y);
          if (!(self ? hi <= with.reach[lo] : allowed(x, y))) continue;
          const Bits128 d = h[x] ^ h[y];
          if (popcount(d) <= t && !metEarlier(ix, d, c)) out.push_back({lo, hi});
        }
      }
    }
  }

  [[gnu::always_inline]] static inline void probe(const HashIndex& ix, size_t part, const Probe& with,
                                                  std::vector<IdPair>& out) {
    const int t = with.threshold;
    const auto& hx = ix.hashes_;
    const auto& hy = with.base.hashes_;
    if (ix.plan_.chunks == 0) {
      for (size_t i = part * kBlock; i < std::min(ix.ids_.size(), (part + 1) * kBlock); ++i) {
        const uint32_t x = ix.ids_[i];
        for (uint32_t y = with.low[x]; y <= with.reach[x]; ++y)
          if (popcount(hx[x] ^ hy[y]) <= t) out.push_back({x, y});
      }
      return;
    }
    const auto [c, flip] = ix.parts_[part];
    const Table& mine = ix.tables_[size_t(c)];
    const Table& theirs = with.base.tables_[size_t(c)];
    const int shift = c * ix.plan_.bits;
    const auto valueMask = uint32_t((size_t(1) << ix.plan_.bits) - 1);
    uint32_t c0 = 0, c1 = 0, lastValue = UINT32_MAX;
    for (size_t i = 0; i < mine.ids.size(); ++i) {
      const uint32_t x = mine.ids[i];
      if (const uint32_t v = uint32_t(hx[x] >> shift) & valueMask; v != lastValue) {
        lastValue = v;
        c0 = theirs.start[v ^ flip], c1 = theirs.start[(v ^ flip) + 1];
      }
      const uint64_t sx = mine.sketches[i];
      for (uint32_t j = c0; j < c1; ++j) {
        if (__builtin_popcountll(sx ^ theirs.sketches[j]) > t) continue;
        const uint32_t y = theirs.ids[j];
        if (y < with.low[x] || y > with.reach[x]) continue;
        const Bits128 d = hx[x] ^ hy[y];
        if (popcount(d) <= t && !metEarlier(ix, d, c)) out.push_back({x, y});
      }
    }
  }

  static constexpr size_t kBlock = 256;  // hashes to a part, without tables
};

// The 64 bits that follow the chunk's own, round the end.
uint64_t HashIndex::sketchOf(Bits128 h, int chunk) const {
  const int from = (chunk + 1) * plan_.bits % 128;
  return uint64_t(from == 0 ? h : h >> from | h << (128 - from));
}

size_t HashIndex::parts() const {
  return plan_.chunks == 0 ? (ids_.size() + Run::kBlock - 1) / Run::kBlock : parts_.size();
}

// Each has a copy for processors with a population-count instruction, and a plain one.
void HashIndex::join(size_t part, const std::vector<uint32_t>& reach, std::vector<IdPair>& out) const {
  static const auto fn = __builtin_cpu_supports("popcnt") ? joinPopcnt : joinPlain;
  fn(*this, part, Join{this, nullptr, nullptr, reach}, out);
}
void HashIndex::joinAcross(size_t part, const HashIndex& all, const std::vector<char>& mine,
                           const std::vector<uint32_t>& low, const std::vector<uint32_t>& reach,
                           std::vector<IdPair>& out) const {
  static const auto fn = __builtin_cpu_supports("popcnt") ? joinPopcnt : joinPlain;
  fn(*this, part, Join{&all, &mine, &low, reach}, out);
}
void HashIndex::joinProbe(size_t part, const HashIndex& base, const std::vector<uint32_t>& low,
                          const std::vector<uint32_t>& reach, int threshold, std::vector<IdPair>& out) const {
  static const auto fn = __builtin_cpu_supports("popcnt") ? probePopcnt : probePlain;
  fn(*this, part, Probe{base, low, reach, threshold}, out);
}
__attribute__((target("popcnt"))) void HashIndex::probePopcnt(const HashIndex& ix, size_t part, const Probe& with,
                                                              std::vector<IdPair>& out) {
  Run::probe(ix, part, with, out);
}
void HashIndex::probePlain(const HashIndex& ix, size_t part, const Probe& with, std::vector<IdPair>& out) {
  Run::probe(ix, part, with, out);
}
__attribute__((target("popcnt"))) void HashIndex::joinPopcnt(const HashIndex& ix, size_t part, const Join& with,
                                                             std::vector<IdPair>& out) {
  Run::join(ix, part, with, out);
}
void HashIndex::joinPlain(const HashIndex& ix, size_t part, const Join& with, std::vector<IdPair>& out) {
  Run::join(ix, part, with, out);
}

HashIndex::HashIndex(std::span<const Bits128> hashes, const IndexPlan& plan, int workers,
                     const std::vector<uint32_t>* ids, bool probe)
    : hashes_(hashes), plan_(plan), tables_(size_t(plan.chunks)) {
  if (ids) {
    ids_ = *ids;
  } else {
    ids_.resize(hashes.size());
    for (size_t i = 0; i < ids_.size(); ++i) ids_[i] = uint32_t(i);
  }
  const size_t buckets = size_t(1) << plan.bits;
  const uint32_t valueMask = uint32_t(buckets - 1);
  forEachIndex(tables_.size(), workers, [&](size_t c) {
    Table& tab = tables_[c];
    tab.mask = Bits128(valueMask) << (c * size_t(plan.bits));
    tab.flips = flipsWithin(plan.bits, plan.radius[c]);
    const auto valueOf = [&](uint32_t id) { return uint32_t(hashes[id] >> (c * size_t(plan.bits))) & valueMask; };
    if (probe) {  // ids by value, a byte of the value at a time (ids stay ascending within a value)
      std::vector<uint32_t> value(hashes.size()), other(ids_.size());
      for (const uint32_t id : ids_) value[id] = valueOf(id);
      tab.ids = ids_;
      for (int shift = 0; shift < plan.bits; shift += 8) {
        std::array<uint32_t, 257> at{};
        for (const uint32_t id : tab.ids) ++at[(value[id] >> shift & 0xFF) + 1];
        for (size_t b = 1; b < at.size(); ++b) at[b] += at[b - 1];
        for (const uint32_t id : tab.ids) other[at[value[id] >> shift & 0xFF]++] = id;
        tab.ids.swap(other);
      }
      tab.sketches.resize(tab.ids.size());
      for (size_t i = 0; i < tab.ids.size(); ++i) tab.sketches[i] = sketchOf(hashes[tab.ids[i]], int(c));
      return;
    }
    tab.start.assign(buckets + 1, 0);
    for (const uint32_t id : ids_) ++tab.start[valueOf(id) + 1];
    for (size_t v = 0; v < buckets; ++v) tab.start[v + 1] += tab.start[v];
    tab.ids.resize(ids_.size());
    tab.sketches.resize(ids_.size());
    std::vector<uint32_t> next(tab.start.begin(), tab.start.end() - 1);
    for (const uint32_t id : ids_) {  // ascending, so each bucket is too
      const uint32_t at = next[valueOf(id)]++;
      tab.ids[at] = id;
      tab.sketches[at] = sketchOf(hashes[id], int(c));
    }
  }, 1);
  if (!tables_.empty()) ids_ = {};  // the tables hold them
  for (int c = 0; c < plan.chunks; ++c)
    for (const uint32_t flip : tables_[size_t(c)].flips) parts_.push_back({c, flip});
}

size_t HashIndex::bytes() const {
  size_t n = ids_.capacity() * 4 + parts_.capacity() * sizeof(parts_[0]);
  for (const Table& t : tables_)
    n += (t.start.capacity() + t.ids.capacity() + t.flips.capacity()) * 4 + t.sketches.capacity() * 8;
  return n;
}

}  // namespace fd

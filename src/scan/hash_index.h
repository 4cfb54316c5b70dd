#pragma once
// An index over 128-bit perceptual hashes that finds every pair within a Hamming distance
// without looking at most pairs (multi-index hashing).
//
// The bits, shuffled once so that neighbouring cells of the picture fall apart, are cut into
// chunks. Two hashes within distance t differ in at most r_i bits of some chunk i whenever
// the (r_i + 1) add up to more than t: were every chunk r_i + 1 bits apart or more, the whole
// would be too. Each chunk has a table that sorts the hashes into buckets by the chunk's
// value; the pairs are sought between each bucket and every bucket whose value lies within
// r_i of its own, and a pair that several chunks meet is reported by the first of them only.
// The buckets are walked in order of value, so that memory is read in order, not at random.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace fd {

using Bits128 = unsigned __int128;

// The hash's two words (word 0 in the low bits) in the index's bit order. Distances are the
// same in either order.
Bits128 spreadBits(const uint64_t h[2]);

inline constexpr int kMaxChunks = 16;

// How the bits are cut: `chunks` chunks of `bits` bits each (they need not cover all 128: a
// bit outside every chunk only counts when a candidate is checked), with radius[i] + 1
// adding up to more than the threshold. No chunks: every pair is compared, which is cheaper
// for a few hashes.
struct IndexPlan {
  int chunks = 0, bits = 0;
  int radius[kMaxChunks] = {};
  int threshold = 0;
};

// The plan that costs the least for joining `n` hashes at this threshold, by counting the
// buckets to walk and the candidates that random hashes would bring.
IndexPlan planIndex(size_t n, int threshold);

using IdPair = std::pair<uint32_t, uint32_t>;

class HashIndex {
 public:
  // Indexes the hashes at the positions `ids` (all of them when null) of `hashes` (in
  // spreadBits order), on up to `workers` threads. `hashes` is read where it is and must
  // outlive the index; ids are positions in it.
  // A `probe` index keeps no bucket starts, only its hashes sorted by each chunk's value: it is
  // only ever walked against another one (joinProbe), and a few hashes need no table of every
  // value.
  HashIndex(std::span<const Bits128> hashes, const IndexPlan& plan, int workers,
            const std::vector<uint32_t>* ids = nullptr, bool probe = false);

  // The pairs are found in parts that can run side by side; every pair comes from exactly one.
  size_t parts() const;

  // This index holding all the hashes: appends every pair (x, y) of part `part` within the
  // threshold, with x < y <= reach[x].
  void join(size_t part, const std::vector<uint32_t>& reach, std::vector<IdPair>& out) const;

  // This index holding some of the hashes (`mine`, by position) and `all` every one of them,
  // by the same plan: appends every pair (x, y) of part `part` within the threshold with x
  // held here and low[x] <= y <= reach[x], y != x; a pair of two hashes held here, once.
  void joinAcross(size_t part, const HashIndex& all, const std::vector<char>& mine, const std::vector<uint32_t>& low,
                  const std::vector<uint32_t>& reach, std::vector<IdPair>& out) const;

  // This index holding other hashes than `base`, by the same plan: appends every pair (x, y) of
  // part `part` within `threshold` (at most the plan's), x held here and y in `base` with
  // low[x] <= y <= reach[x]. Only the buckets that hold hashes here are walked: for a few
  // hashes against many.
  void joinProbe(size_t part, const HashIndex& base, const std::vector<uint32_t>& low,
                 const std::vector<uint32_t>& reach, int threshold, std::vector<IdPair>& out) const;

  const IndexPlan& plan() const { return plan_; }

  // Memory the index holds beside the hashes, in bytes.
  size_t bytes() const;

 private:
  struct Table {
    std::vector<uint32_t> start;  // bucket v holds ids[start[v]] .. ids[start[v + 1] - 1]
    std::vector<uint32_t> ids;    // ascending within each bucket
    // Beside each id, 64 other bits of its hash: most candidates are told apart by those,
    // read in the same order as the ids, before their whole hash is fetched.
    std::vector<uint64_t> sketches;
    std::vector<uint32_t> flips;  // every value of `bits` bits with at most `radius` set
    Bits128 mask = 0;             // the chunk's bits in place
  };
  uint64_t sketchOf(Bits128 h, int chunk) const;
  struct Run;
  struct Join {
    const HashIndex* other;
    const std::vector<char>* mine;
    const std::vector<uint32_t>* low;
    const std::vector<uint32_t>& reach;
  };
  static void joinPopcnt(const HashIndex& ix, size_t part, const Join& with, std::vector<IdPair>& out);
  static void joinPlain(const HashIndex& ix, size_t part, const Join& with, std::vector<IdPair>& out);
  struct Probe {
    const HashIndex& base;
    const std::vector<uint32_t>& low;
    const std::vector<uint32_t>& reach;
    int threshold;
  };
  static void probePopcnt(const HashIndex& ix, size_t part, const Probe& with, std::vector<IdPair>& out);
  static void probePlain(const HashIndex& ix, size_t part, const Probe& with, std::vector<IdPair>& out);

  std::span<const Bits128> hashes_;
  IndexPlan plan_;
  std::vector<uint32_t> ids_;  // the ids held when there are no tables
  std::vector<Table> tables_;
  std::vector<std::pair<int, uint32_t>> parts_;  // (chunk, flip) of each part
};

}  // namespace fd

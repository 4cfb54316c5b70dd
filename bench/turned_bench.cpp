// The search for turned and mirrored copies beside the plain search for similar pictures: the
// hash of each picture is indexed once, and the seven other orientations of each picture are
// probed against that index. Generated sets of 100,000 and 1,000,000 pictures (no files): 70 %
// stand alone, 30 % are copies of another in a random orientation with a few bits changed.
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "registry.h"
#include "scan/pair_search.h"
#include "scan/state.h"
#include "scan/turned_pairs.h"

namespace fdbench {
namespace {

using Clock = std::chrono::steady_clock;

// plain holds each picture with its orientation-0 hash for the plain search. hashes holds all
// orientations of each picture. turned refers into hashes by pointer, so hashes must not be
// resized once turned is filled.
struct Library {
  std::vector<fd::Candidate> plain;
  std::vector<fd::TurnedHashes> hashes;
  std::vector<fd::TurnedCandidate> turned;
};

// Flips n randomly chosen bits. The same bit may be drawn twice, so between 0 and n bits end up
// changed.
uint64_t flips(uint64_t w, std::mt19937_64& rng, int n) {
  for (int k = 0; k < n; ++k) w ^= uint64_t(1) << (rng() % 64);
  return w;
}

Library library(size_t n, uint32_t seed) {
  std::mt19937_64 rng(seed);
  const std::pair<int64_t, int64_t> shapes[] = {{4000, 3000}, {3000, 4000}, {4032, 3024}, {1920, 1080}, {1080, 1920}, {1000, 1000}};
  Library lib;
  lib.hashes.resize(n);
  std::vector<std::pair<int64_t, int64_t>> size(n);
  for (size_t i = 0; i < n; ++i) {
    fd::TurnedHashes& h = lib.hashes[i];
    h.mask = 0xFF;
    // About 3 in 10 pictures copy an earlier one. i > 0 is required because the source is drawn
    // with rng() % i.
    if (i > 0 && rng() % 10 < 3) {
      const size_t of = rng() % i;
      const int o = int(rng() % fd::kOrientations);
      // Changes 0 to 4 bits in each 64-bit word of every orientation's hash.
      const int changed = int(rng() % 5);
      // When the orientation swaps sides, the copy's size is transposed; for example, 4000×3000
      // becomes 3000×4000.
      size[i] = fd::swapsSides(o) ? std::pair{size[of].second, size[of].first} : size[of];
      for (int q = 0; q < fd::kOrientations; ++q) {
        // Orientation q of the copy takes the source's hash at the composed orientation. Copy and
        // source therefore share the same set of hashes, permuted by o and then lightly flipped.
        const fd::Hash128& src = lib.hashes[of].of[fd::composeOrientations(q, o)];
        h.of[q] = {{flips(src.h[0], rng, changed), flips(src.h[1], rng, changed)}, true};
      }
    } else {
      // A standalone picture gets one of the six listed sizes and independent random hashes in
      // every orientation.
      size[i] = shapes[rng() % std::size(shapes)];
      for (auto& x : h.of) x = {{rng(), rng()}, true};
    }
  }
  for (size_t i = 0; i < n; ++i) {
    const double ratio = double(size[i].first) / double(size[i].second);
    // The plain search sees only orientation 0, so it finds a copy only when the copy's
    // orientation 0 lines up with the source's.
    lib.plain.push_back({int64_t(i), {ratio, {lib.hashes[i].of[0].h[0], lib.hashes[i].of[0].h[1]}}});
    lib.turned.push_back({int64_t(i), ratio, &lib.hashes[i]});
  }
  return lib;
}

double seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

FD_BENCH_SECTION(turned, "turned-pairs",
                 "the search for turned and mirrored copies against the plain search, 100k and 1M pictures") {
  const int workers = fd::workerCount();
  const std::atomic<int32_t> cancel{0};
  std::printf("%-10s %-6s %12s %12s %8s %10s %10s\n", "pictures", "level", "plain s", "turned s", "ratio", "plain links", "turned links");
  for (size_t n : {size_t(100000), size_t(1000000)}) {
    // Seeded by the size, so each size builds the same library on every run.
    const Library lib = library(n, uint32_t(n));
    for (const auto& [level, threshold] : {std::pair{1, 6}, std::pair{2, 12}, std::pair{3, 20}}) {
      auto t0 = Clock::now();
      const auto plain = fd::linkSimilar(lib.plain, threshold, workers, cancel);
      const double plainSeconds = seconds(t0);
      t0 = Clock::now();
      const auto turned = fd::linkTurned(lib.turned, threshold, workers, cancel);
      const double turnedSeconds = seconds(t0);
      // The ratio is turned time over plain time. For example, 0.8 s against 0.2 s prints 4.00x.
      std::printf("%-10zu %-6d %12.3f %12.3f %7.2fx %10zu %10zu\n", n, level, plainSeconds, turnedSeconds,
                  turnedSeconds / plainSeconds, plain.size(), turned.size());
      std::fflush(stdout);
    }
  }
}

}  // namespace fdbench

#include <bit>

#include "scan/fingerprint.h"

namespace fd {

std::array<int64_t, 54> hashSampleOffsets(int64_t extent) {
  std::array<int64_t, 54> at{};
  for (int64_t c = 0; c < 9; ++c) {
    int64_t lo = c * extent / 9, hi = (c + 1) * extent / 9;
    for (int64_t k = 0; k < 6; ++k) at[size_t(c * 6 + k)] = lo + (2 * k + 1) * (hi - lo) / 12;
  }
  return at;
}

static bool hashable(const Bounds& b) { return b.w >= 16 && b.h >= 16; }

// The comparisons of neighbouring cells, and whether enough of them differ to be of use.
static Hash128 bitsOf(const double (&v)[9][9]) {
  Hash128 out;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      uint64_t bit = uint64_t(1) << (8 * i + j);
      if (v[i][j + 1] > v[i][j]) out.h[0] |= bit;
      if (v[i + 1][j] > v[i][j]) out.h[1] |= bit;
    }
  }
  int bits = std::popcount(out.h[0]) + std::popcount(out.h[1]);
  out.ok = bits >= 12 && bits <= 116;
  return out;
}

std::vector<int64_t> hashRows(const Bounds& b) {
  if (!hashable(b)) return {};
  auto ys = hashSampleOffsets(b.h);
  std::vector<int64_t> rows(ys.begin(), ys.end());
  for (int64_t& y : rows) y += b.minY;
  return rows;
}

Hash128 hash128(const Picture& pic) {
  const Bounds& b = pic.bounds;
  Hash128 out;
  if (!hashable(b)) return out;
  const auto xs = hashSampleOffsets(b.w);
  const auto ys = hashSampleOffsets(b.h);
  double v[9][9];
  for (int i = 0; i < 9; ++i) {
    for (int j = 0; j < 9; ++j) {
      double sum = 0;
      for (int k = 0; k < 6; ++k) {
        for (int l = 0; l < 6; ++l) {
          const uint16_t* p = pic.pixel(b.minX + xs[size_t(j * 6 + l)], b.minY + ys[size_t(i * 6 + k)]);
          double brightness = (p[0] * 0.299 + p[1] * 0.587) + p[2] * 0.114;
          sum = brightness + sum;
        }
      }
      v[i][j] = sum / 36;
    }
  }
  return bitsOf(v);
}

namespace {

// Which of the four sample grids (columns forward or from the right, rows forward or from
// the bottom) orientation o reads, and whether its rows come from the picture's columns.
struct GridUse {
  bool xRev, yRev, swap;
};
GridUse gridOf(int o) {
  GridUse g{false, false, swapsSides(o)};
  switch (o % 4) {
    case 1: g.yRev = true; break;
    case 2: g.xRev = g.yRev = true; break;
    case 3: g.xRev = true; break;
    default: break;
  }
  g.xRev ^= isMirrored(o);
  return g;
}

}  // namespace

std::vector<int64_t> turnedHashRows(const Bounds& b, uint8_t mask) {
  if (!hashable(b)) return {};
  bool forward = false, backward = false;
  for (int o = 0; o < kOrientations; ++o)
    if (mask & (1u << o)) (gridOf(o).yRev ? backward : forward) = true;
  const auto ys = hashSampleOffsets(b.h);
  std::vector<int64_t> rows;
  rows.reserve(108);
  for (int64_t y : ys) {
    if (forward) rows.push_back(b.minY + y);
    if (backward) rows.push_back(b.minY + b.h - 1 - y);
  }
  return rows;
}

TurnedHashes hashTurned(const Picture& pic, uint8_t mask) {
  TurnedHashes out;
  out.mask = mask;
  const Bounds& b = pic.bounds;
  if (!hashable(b)) return out;
  const auto xs = hashSampleOffsets(b.w);
  const auto ys = hashSampleOffsets(b.h);
  // Brightness of every sample of the grids that the orientations asked for read: [yRev][xRev]
  // [row][column], the k-th sample offset counted from the top or bottom, left or right.
  thread_local std::vector<double> grids;
  grids.resize(4 * 54 * 54);
  bool made[2][2] = {};
  for (int o = 0; o < kOrientations; ++o) {
    if (!(mask & (1u << o))) continue;
    const GridUse g = gridOf(o);
    if (made[g.yRev][g.xRev]) continue;
    made[g.yRev][g.xRev] = true;
    double* grid = &grids[size_t(2 * g.yRev + g.xRev) * 54 * 54];
    for (size_t r = 0; r < 54; ++r) {
      const int64_t y = b.minY + (g.yRev ? b.h - 1 - ys[r] : ys[r]);
      for (size_t c = 0; c < 54; ++c) {
        const int64_t x = b.minX + (g.xRev ? b.w - 1 - xs[c] : xs[c]);
        const uint16_t* p = pic.pixel(x, y);
        grid[r * 54 + c] = (p[0] * 0.299 + p[1] * 0.587) + p[2] * 0.114;
      }
    }
  }
  for (int o = 0; o < kOrientations; ++o) {
    if (!(mask & (1u << o))) continue;
    const GridUse g = gridOf(o);
    const double* grid = &grids[size_t(2 * g.yRev + g.xRev) * 54 * 54];
    // The turned picture's sample (row a, column c) is the grid's (a, c), or (c, a) when the
    // turn swaps the sides; summed in the turned picture's own order, as hash128 sums.
    double v[9][9];
    for (int i = 0; i < 9; ++i)
      for (int j = 0; j < 9; ++j) {
        double sum = 0;
        for (int k = 0; k < 6; ++k)
          for (int l = 0; l < 6; ++l) {
            const size_t a = size_t(i * 6 + k), c = size_t(j * 6 + l);
            sum = (g.swap ? grid[c * 54 + a] : grid[a * 54 + c]) + sum;
          }
        v[i][j] = sum / 36;
      }
    out.of[o] = bitsOf(v);
  }
  return out;
}

int hammingDistance(const uint64_t a[2], const uint64_t b[2]) {
  return std::popcount(a[0] ^ b[0]) + std::popcount(a[1] ^ b[1]);
}

}  // namespace fd

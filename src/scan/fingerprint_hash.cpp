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

int hammingDistance(const uint64_t a[2], const uint64_t b[2]) {
  return std::popcount(a[0] ^ b[0]) + std::popcount(a[1] ^ b[1]);
}

}  // namespace fd

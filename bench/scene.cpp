/*
 * Renders a repeatable picture from a scene number. Each channel gets a base colour plus four
 * separable light waves, and seven rectangles shift the colour of the pixels they cover. Every
 * random choice comes from one splitmix64 stream seeded by the scene number. Waves and boxes are
 * placed as fractions of the width and height, so the same scene rendered at another size is a
 * rescaled copy of it. Grain is added last, one value per byte, from a separate stream.
 */
#include "scene.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace fdbench {
namespace {

struct Random {
  uint64_t s;
  uint64_t next() {  // splitmix64
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits of the next value and scales them by 2^-53, which gives a fraction in
  // [0, 1). That fraction is then mapped onto [lo, hi).
  double uniform(double lo, double hi) { return lo + (hi - lo) * double(next() >> 11) * 0x1.0p-53; }
};

constexpr int kWaves = 4;
constexpr int kObjects = 7;

}  // namespace

fdtest::RgbImage renderScene(uint32_t scene, int w, int h) {
  Random rnd{0x5EED0000ull + scene};
  // Light: per channel, a base plus separable waves, so each term costs one product a pixel.
  double base[3], amp[kWaves][3];
  // Each wave is sin(x part) times cos(y part), so both factors are tabulated once. sx holds
  // kWaves rows of w values and sy holds kWaves rows of h values, so a pixel needs one product per
  // wave and no trigonometry.
  std::vector<float> sx(size_t(kWaves) * size_t(w)), sy(size_t(kWaves) * size_t(h));
  for (double& b : base) b = rnd.uniform(70, 180);
  for (int k = 0; k < kWaves; ++k) {
    for (double& a : amp[k]) a = rnd.uniform(-45, 45);
    double fx = rnd.uniform(0.3, 3.5), fy = rnd.uniform(0.3, 3.5), px = rnd.uniform(0, 6.3), py = rnd.uniform(0, 6.3);
    for (int x = 0; x < w; ++x) sx[size_t(k) * size_t(w) + size_t(x)] = float(std::sin(6.2832 * fx * x / w + px));
    for (int y = 0; y < h; ++y) sy[size_t(k) * size_t(h) + size_t(y)] = float(std::cos(6.2832 * fy * y / h + py));
  }
  // Objects: rectangles of shifted colour, in picture-relative coordinates.
  struct Box {
    int x0, x1, y0, y1;
    float shift[3];
  } boxes[kObjects];
  for (auto& b : boxes) {
    double cx = rnd.uniform(0, 1), cy = rnd.uniform(0, 1), bw = rnd.uniform(0.05, 0.4), bh = rnd.uniform(0.05, 0.4);
    // Edges may fall outside the picture. For example, a centre at 0.95 with a width of 0.4 gives
    // x1 = 1.15·w. Rows outside the picture are skipped by the y test, and columns are clamped to
    // 0..w when the box is drawn.
    b.x0 = int((cx - bw / 2) * w), b.x1 = int((cx + bw / 2) * w);
    b.y0 = int((cy - bh / 2) * h), b.y1 = int((cy + bh / 2) * h);
    for (float& s : b.shift) s = float(rnd.uniform(-70, 70));
  }

  fdtest::RgbImage img{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 3)};
  uint32_t grain = scene * 2654435761u + 12345u;
  std::vector<float> row(size_t(w) * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) row[size_t(x) * 3 + size_t(c)] = float(base[c]);
    for (int k = 0; k < kWaves; ++k) {
      float yk = sy[size_t(k) * size_t(h) + size_t(y)];
      const float* xk = &sx[size_t(k) * size_t(w)];
      // The row's y factor is folded into the three amplitudes once per row. That leaves one
      // multiply-add per channel and pixel in the inner loop.
      float a0 = float(amp[k][0]) * yk, a1 = float(amp[k][1]) * yk, a2 = float(amp[k][2]) * yk;
      for (int x = 0; x < w; ++x) {
        row[size_t(x) * 3] += a0 * xk[x];
        row[size_t(x) * 3 + 1] += a1 * xk[x];
        row[size_t(x) * 3 + 2] += a2 * xk[x];
      }
    }
    for (const auto& b : boxes) {
      if (y < b.y0 || y >= b.y1) continue;
      for (int x = std::max(b.x0, 0); x < std::min(b.x1, w); ++x)
        for (int c = 0; c < 3; ++c) row[size_t(x) * 3 + size_t(c)] += b.shift[c];
    }
    uint8_t* out = img.at(0, y);
    for (size_t i = 0; i < row.size(); ++i) {
      grain = grain * 1664525u + 1013904223u;
      // grain >> 27 keeps five bits (0..31), so the grain runs from −16 to +15. The result is
      // clamped into 0..255 before it is stored.
      int v = int(row[i]) + int(grain >> 27) - 16;  // grain of ±16
      out[i] = uint8_t(std::clamp(v, 0, 255));
    }
  }
  return img;
}

}  // namespace fdbench

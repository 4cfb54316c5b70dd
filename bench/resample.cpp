/*
 * Takes a rectangle of an RGB picture to a new size in two separable passes. tapsFor builds, for
 * each output position on one axis, the source indices and weights it reads. resampled applies the
 * across taps to each source row once, caching it, and then mixes cached rows with the down taps,
 * releasing rows no later output row needs. withLongSide and shotOf only work out the rectangle
 * and size for resampled, while turned moves pixels through a mirror and quarter turns.
 */
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace fdbench {
namespace {

// For each output position along one axis, the source positions it reads and their weights.
using Taps = std::vector<std::vector<std::pair<int, float>>>;

// s is the number of source pixels per output pixel. When shrinking, each source pixel is weighted
// by its overlap with [a, b) divided by s: length 10 to 4 outputs gives s 2.5, and output 0 reads
// pixels 0, 1 and 2 at 0.4, 0.4 and 0.2. Otherwise the output centre is mapped back and mixed
// bilinearly from the two nearest pixels.
Taps tapsFor(double start, double length, int out, int sourceSize) {
  Taps taps(static_cast<size_t>(out));
  const double s = length / out;
  // Positions past either edge read the border pixel.
  const auto clamp = [&](long i) { return int(std::clamp<long>(i, 0, sourceSize - 1)); };
  for (int o = 0; o < out; ++o) {
    auto& t = taps[size_t(o)];
    if (s > 1) {
      const double a = start + o * s, b = a + s;
      for (long i = long(std::floor(a)); double(i) < b; ++i) {
        const double cover = std::min(b, double(i + 1)) - std::max(a, double(i));
        if (cover > 0) t.push_back({clamp(i), float(cover / s)});
      }
    } else {
      // Length 2 to 4 outputs gives s 0.5, and for o 0, c is -0.25, i0 is -1 and f is 0.75:
      // clamped, both taps read pixel 0, at 0.25 and 0.75.
      const double c = start + (o + 0.5) * s - 0.5;
      const double i0 = std::floor(c);
      const float f = float(c - i0);
      t.push_back({clamp(long(i0)), 1 - f});
      t.push_back({clamp(long(i0) + 1), f});
    }
  }
  return taps;
}

}  // namespace

fdtest::RgbImage resampled(const fdtest::RgbImage& img, const Area& from, int w, int h) {
  const Taps across = tapsFor(from.x, from.w, w, img.w), down = tapsFor(from.y, from.h, h, img.h);
  fdtest::RgbImage out{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 3)};
  // Source rows resampled across, made as the output rows first need them and let go once
  // no later output row reads them (the taps only ever move down).
  std::vector<std::vector<float>> rows(size_t(img.h));
  const auto rowAcross = [&](int y) -> const std::vector<float>& {
    auto& r = rows[size_t(y)];
    if (r.empty()) {
      r.assign(size_t(w) * 3, 0.f);
      const uint8_t* src = &img.px[size_t(y) * size_t(img.w) * 3];
      for (int x = 0; x < w; ++x)
        for (const auto& [i, wt] : across[size_t(x)])
          for (int c = 0; c < 3; ++c) r[size_t(x) * 3 + size_t(c)] += wt * float(src[size_t(i) * 3 + size_t(c)]);
    }
    return r;
  };
  int firstKept = 0;
  for (int y = 0; y < h; ++y) {
    const auto& taps = down[size_t(y)];
    // Rows above the lowest one read here are freed by swapping with an empty vector. This relies
    // on tap rows never decreasing from one output row to the next.
    const int lowest = std::min_element(taps.begin(), taps.end())->first;
    for (; firstKept < lowest; ++firstKept) std::vector<float>().swap(rows[size_t(firstKept)]);
    std::vector<float> acc(size_t(w) * 3, 0.f);
    for (const auto& [i, wt] : taps) {
      const auto& r = rowAcross(i);
      for (size_t k = 0; k < acc.size(); ++k) acc[k] += wt * r[k];
    }
    uint8_t* dst = &out.px[size_t(y) * size_t(w) * 3];
    // The sum is rounded to the nearest integer and clamped into 0..255 before narrowing.
    for (size_t k = 0; k < acc.size(); ++k) dst[k] = uint8_t(std::clamp(std::lround(acc[k]), 0L, 255L));
  }
  return out;
}

fdtest::RgbImage withLongSide(const fdtest::RgbImage& img, int side) {
  const int longer = std::max(img.w, img.h);
  if (longer <= side) return img;
  const double f = double(side) / longer;
  // 4000 × 3000 with side 1000 gives f 0.25 and 1000 × 750. The max keeps a very thin picture at
  // least one pixel wide.
  return resampled(img, {0, 0, double(img.w), double(img.h)}, std::max(1, int(std::lround(img.w * f))),
                   std::max(1, int(std::lround(img.h * f))));
}

fdtest::RgbImage shotOf(const fdtest::RgbImage& img, int w, int h, double zoom, double dx, double dy) {
  // The largest w : h part, then smaller by the zoom, then moved (kept within the picture).
  double aw = img.w, ah = aw * h / w;
  // For 4000 × 3000 at 1 : 1, ah starts at 4000, which is too tall, so the part becomes 3000 ×
  // 3000. A zoom of 2 makes it 1500 × 1500, with x centred at 1250 plus dx × 4000, kept within
  // 0..2500.
  if (ah > img.h) ah = img.h, aw = ah * w / h;
  aw /= zoom, ah /= zoom;
  const double x = std::clamp((img.w - aw) / 2 + dx * img.w, 0.0, img.w - aw);
  const double y = std::clamp((img.h - ah) / 2 + dy * img.h, 0.0, img.h - ah);
  return resampled(img, {x, y, aw, ah}, w, h);
}

fdtest::RgbImage turned(const fdtest::RgbImage& img, int quarters, bool mirrored) {
  quarters &= 3;
  const bool across = quarters % 2 == 1;
  // Odd quarter turns swap width and height, and the pixel count stays the same.
  fdtest::RgbImage out{across ? img.h : img.w, across ? img.w : img.h, std::vector<uint8_t>(img.px.size())};
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      const int mx = mirrored ? img.w - 1 - x : x;  // where the mirror puts (x, y)
      int tx = mx, ty = y;                            // then where the turn puts it
      // A clockwise quarter sends (mx, y) to column h − 1 − y, row mx: in a 4 × 2 picture, (0, 0)
      // lands at (1, 0), the top right of the 2 × 4 result.
      if (quarters == 1) tx = img.h - 1 - y, ty = mx;
      if (quarters == 2) tx = img.w - 1 - mx, ty = img.h - 1 - y;
      if (quarters == 3) tx = y, ty = img.w - 1 - mx;
      const uint8_t* s = &img.px[(size_t(y) * size_t(img.w) + size_t(x)) * 3];
      std::copy(s, s + 3, out.at(tx, ty));
    }
  return out;
}

}  // namespace fdbench

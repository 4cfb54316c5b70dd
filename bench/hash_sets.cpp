#include "hash_sets.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

#include "core/threads.h"
#include "image/codec.h"
#include "scan/fingerprint.h"
#include "scan/state.h"
#include "scene.h"

namespace fdbench {
namespace {

struct Shape {
  int64_t w, h;
  int percent;
};

// Camera and phone shapes in a realistic mix.
const std::vector<Shape> kMixed = {{4000, 3000, 35}, {4032, 3024, 10}, {3000, 4000, 15}, {6000, 4000, 15},
                                   {1920, 1080, 12}, {1080, 1920, 3},  {3000, 3000, 10}};
const std::vector<Shape> kOne = {{4000, 3000, 100}};

// What one picture of the library is: a scene, drawn at some size, perhaps with noise.
struct Plan {
  uint32_t scene;
  Shape shape;
  int scale;       // 0: as taken, 1: rescaled to half
  uint32_t noise;  // 0: none; else the seed of a recompression's noise
};

fd::Hash128 hashOfScene(const Plan& p) {
  // Rendered small: the hash samples 54 × 54 points whatever the size.
  const double ratio = double(p.shape.w) / double(p.shape.h);
  int w = ratio >= 1 ? 72 : int(72 * ratio), h = ratio >= 1 ? int(72 / ratio) : 72;
  if (p.scale == 1) w = w * 2 / 3, h = h * 2 / 3;
  fdtest::RgbImage img = renderScene(p.scene, w, h);
  if (p.noise) {
    std::mt19937 rng(p.noise);
    for (auto& v : img.px) v = uint8_t(std::clamp(int(v) + int(rng() % 9) - 4, 0, 255));
  }
  fd::Picture pic;
  const fd::Bounds b{0, 0, w, h};
  pic.reset(b, fd::allRows(b));
  for (int y = 0; y < h; ++y) {
    uint16_t* row = pic.rowData(y);
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) row[4 * x + c] = uint16_t(img.at(x, y)[c] * 257);
      row[4 * x + 3] = 65535;
    }
  }
  return fd::hash128(pic);
}

}  // namespace

std::vector<HashedPicture> hashSet(size_t n, HashSource source, Shapes shapes, uint32_t seed,
                                   const std::string& cacheDir) {
  const auto& mix = shapes == Shapes::One ? kOne : kMixed;
  std::mt19937_64 rng(seed * 7919ull + (shapes == Shapes::One ? 1 : 2));
  const auto pickShape = [&] {
    int pick = int(rng() % 100);
    for (const Shape& s : mix) {
      if (pick < s.percent) return s;
      pick -= s.percent;
    }
    return mix.back();
  };
  // 70 % of the pictures alone; the rest in groups of 2 to 5 (one in nine groups).
  std::vector<Plan> plans;
  plans.reserve(n + 5);
  for (uint32_t scene = seed * 10000019u; plans.size() < n; ++scene) {
    const Shape s = pickShape();
    const int members = rng() % 1000 < 109 ? 2 + int(rng() % 4) : 1;
    plans.push_back({scene, s, 0, 0});
    for (int m = 1; m < members; ++m) {
      switch (rng() % 3) {
        case 0: plans.push_back({scene, s, 0, 0}); break;  // an exact copy, or the same pixels converted
        case 1: plans.push_back({scene, {s.w / 2, s.h / 2, 0}, 1, 0}); break;
        default: plans.push_back({scene, s, 0, uint32_t(rng() | 1)}); break;
      }
    }
  }
  plans.resize(n);
  std::shuffle(plans.begin(), plans.end(), rng);  // copies anywhere in the library

  std::vector<HashedPicture> out(n);
  for (size_t i = 0; i < n; ++i) out[i].w = plans[i].shape.w, out[i].h = plans[i].shape.h;
  if (source == HashSource::RandomBits) {
    std::mt19937_64 bits(seed);
    std::vector<std::pair<uint64_t, uint64_t>> ofScene;
    for (size_t i = 0; i < n; ++i) {
      // Each scene's hash is random; its copies differ by a few bits where they were redrawn.
      std::mt19937_64 sceneBits(plans[i].scene);
      out[i].h0 = sceneBits(), out[i].h1 = sceneBits();
      if (plans[i].scale || plans[i].noise)
        for (int f = 1 + int(bits() % 8); f > 0; --f) (bits() % 2 ? out[i].h0 : out[i].h1) ^= 1ull << (bits() % 64);
    }
    return out;
  }

  char name[128];
  std::snprintf(name, sizeof name, "hashes-%zu-%s-%u.bin", n, shapes == Shapes::One ? "one" : "mixed", seed);
  const std::filesystem::path cached = std::filesystem::path(cacheDir) / name;
  if (!cacheDir.empty()) {
    if (std::FILE* f = std::fopen(cached.string().c_str(), "rb")) {
      const size_t got = std::fread(out.data(), sizeof(HashedPicture), n, f);
      std::fclose(f);
      if (got == n) return out;
    }
  }
  fd::forEachIndex(n, fd::workerCount(), [&](size_t i) {
    const fd::Hash128 h = hashOfScene(plans[i]);
    out[i].h0 = h.h[0], out[i].h1 = h.h[1];
  }, 256);
  if (!cacheDir.empty()) {
    std::filesystem::create_directories(cacheDir);
    if (std::FILE* f = std::fopen(cached.string().c_str(), "wb")) {
      std::fwrite(out.data(), sizeof(HashedPicture), n, f);
      std::fclose(f);
    }
  }
  return out;
}

}  // namespace fdbench

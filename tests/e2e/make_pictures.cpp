// Writes the photos of the browser tests' fixture trees.
//
// Usage: fendrilo_e2e_pictures MANIFEST
// Each manifest line: FORMAT WIDTH HEIGHT SEED VARIANT QUALITY NOISE PATH
//   FORMAT   jpeg or png
//   SEED     picks the picture: a 9 x 9 mosaic of flat tiles of distinct brightness
//   VARIANT  1 brightens the top-left tile so the picture hashes a known 2 bits away from variant 0;
//            2 turns the picture 90° clockwise (the file is HEIGHT wide), 3 mirrors it left to
//            right, each in its pixels, with no orientation tag
//   QUALITY  JPEG quality (ignored for PNG)
//   NOISE    amplitude of per-pixel noise; it only makes the files big enough to be scanned
//   PATH     the rest of the line, spaces allowed
//
// Tile edges fall on the perceptual hash's cell edges whenever WIDTH and HEIGHT are multiples
// of 9, so the same SEED at another size gives the very same hash: rescaled copies match 100 %.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/image_files.h"

namespace {

struct Spec {
  std::string format;
  int width = 0, height = 0;
  uint32_t seed = 0;
  int variant = 0, quality = 90, noise = 0;
  std::string path;
};

uint32_t mix(uint32_t x) {
  x ^= x >> 16; x *= 0x7feb352dU;
  x ^= x >> 15; x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

struct Tile { int v; int hueA; int hueB; };

// Brightness levels 40..208 in steps of 24; neighbours always differ, so every left/right and
// up/down comparison of the hash has a clear answer that small noise cannot flip.
std::vector<Tile> mosaic(uint32_t seed, int variant) {
  std::vector<Tile> t(81);
  uint32_t s = mix(seed * 2654435761U + 1);
  auto next = [&s] { s = mix(s + 0x9e3779b9U); return s; };
  for (int i = 0; i < 9; ++i) {
    for (int j = 0; j < 9; ++j) {
      int v = 40;  // the top-left tile is the darkest, so both of its neighbours are brighter
      if (i || j) {
        do {
          v = 40 + 24 * int(next() % 8);
        } while ((i + j == 1 && v == 40) || (j > 0 && v == t[i * 9 + j - 1].v) ||
                 (i > 0 && v == t[(i - 1) * 9 + j].v));
      }
      t[i * 9 + j] = {v, int(next() % 81) - 40, int(next() % 81) - 40};
    }
  }
  if (variant == 1) t[0].v = 250;  // brighter than both neighbours: two hash bits flip
  return t;
}

std::vector<uint8_t> render(const Spec& sp) {
  const auto tiles = mosaic(sp.seed, sp.variant);
  std::vector<uint8_t> px(size_t(sp.width) * sp.height * 3);
  for (int y = 0; y < sp.height; ++y) {
    const int i = y * 9 / sp.height;
    for (int x = 0; x < sp.width; ++x) {
      const Tile& t = tiles[i * 9 + x * 9 / sp.width];
      // Hue shifts along directions of zero brightness: colour for the eye, nothing for the hash.
      const double base[3] = {t.v + 0.587 * t.hueA, t.v - 0.299 * t.hueA + 0.114 * t.hueB,
                              double(t.v) - 0.587 * t.hueB};
      for (int c = 0; c < 3; ++c) {
        int n = 0;
        if (sp.noise > 0) {
          const uint32_t h = mix(uint32_t(x) * 73856093U ^ uint32_t(y) * 19349663U ^ uint32_t(c) * 83492791U ^ sp.seed);
          n = int(h % uint32_t(2 * sp.noise + 1)) - sp.noise;
        }
        int v = int(base[c] + 0.5) + n;
        px[(size_t(y) * sp.width + x) * 3 + c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
  return px;
}

// The picture turned or mirrored as its variant asks, pixel for pixel.
fdtest::RgbImage orient(const Spec& sp, std::vector<uint8_t> px) {
  const int w = sp.width, h = sp.height;
  if (sp.variant != 2 && sp.variant != 3) return {w, h, std::move(px)};
  fdtest::RgbImage out{sp.variant == 2 ? h : w, sp.variant == 2 ? w : h, std::vector<uint8_t>(px.size())};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Turned clockwise, the left column becomes the top row.
      const int tx = sp.variant == 2 ? h - 1 - y : w - 1 - x;
      const int ty = sp.variant == 2 ? x : y;
      for (int c = 0; c < 3; ++c) out.px[(size_t(ty) * out.w + tx) * 3 + c] = px[(size_t(y) * w + x) * 3 + c];
    }
  }
  return out;
}

// Flat tiles stay flat without chroma subsampling.
bool writePicture(const Spec& sp, std::vector<uint8_t> px) {
  fdtest::RgbImage img = orient(sp, std::move(px));
  std::string bytes;
  if (sp.format == "png") {
    bytes = fdtest::makePng(img.w, img.h, img.px, {});
  } else if (sp.format == "jpeg") {
    fdtest::JpegOptions o;
    o.quality = sp.quality;
    o.chroma = fdtest::Chroma::s444;
    bytes = fdtest::makeJpeg(img, o);
  } else {
    return false;
  }
  std::ofstream out(sp.path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " MANIFEST\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 2;
  }
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream ls(line);
    Spec sp;
    ls >> sp.format >> sp.width >> sp.height >> sp.seed >> sp.variant >> sp.quality >> sp.noise;
    std::getline(ls >> std::ws, sp.path);
    if (!ls && sp.path.empty()) {
      std::cerr << "bad line: " << line << "\n";
      return 2;
    }
    if (sp.width < 9 || sp.height < 9 || sp.path.empty()) {
      std::cerr << "bad line: " << line << "\n";
      return 2;
    }
    if (!writePicture(sp, render(sp))) {
      std::cerr << "cannot write " << sp.path << "\n";
      return 1;
    }
    ++n;
  }
  std::cout << n << " pictures\n";
  return 0;
}

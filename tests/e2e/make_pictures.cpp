// Writes the photos of the browser tests' fixture trees.
//
// Usage: fendrilo_e2e_pictures MANIFEST
// Each manifest line: FORMAT WIDTH HEIGHT SEED VARIANT QUALITY NOISE PATH
//   FORMAT   jpeg or png
//   SEED     picks the picture: a 9 x 9 mosaic of flat tiles of distinct brightness
//   VARIANT  1 brightens the top-left tile so the picture hashes a known 2 bits away from variant 0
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

#include <jpeglib.h>
#include <spng.h>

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

bool writeJpeg(const Spec& sp, const std::vector<uint8_t>& px) {
  FILE* f = std::fopen(sp.path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = JDIMENSION(sp.width);
  c.image_height = JDIMENSION(sp.height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, sp.quality, TRUE);
  for (int k = 0; k < c.num_components; ++k) {  // no chroma subsampling: tiles stay flat
    c.comp_info[k].h_samp_factor = 1;
    c.comp_info[k].v_samp_factor = 1;
  }
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW rowp = const_cast<JSAMPROW>(&px[size_t(c.next_scanline) * sp.width * 3]);
    jpeg_write_scanlines(&c, &rowp, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(f) == 0;
}

bool writePng(const Spec& sp, const std::vector<uint8_t>& px) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  if (!ctx) return false;
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(sp.width);
  ihdr.height = uint32_t(sp.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx, &ihdr);
  int rc = spng_encode_image(ctx, px.data(), px.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  size_t len = 0;
  void* buf = rc == 0 ? spng_get_png_buffer(ctx, &len, &rc) : nullptr;
  spng_ctx_free(ctx);
  if (!buf) return false;
  std::ofstream out(sp.path, std::ios::binary);
  out.write(static_cast<const char*>(buf), std::streamsize(len));
  std::free(buf);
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
    const auto px = render(sp);
    const bool ok = sp.format == "png" ? writePng(sp, px) : sp.format == "jpeg" && writeJpeg(sp, px);
    if (!ok) {
      std::cerr << "cannot write " << sp.path << "\n";
      return 1;
    }
    ++n;
  }
  std::cout << n << " pictures\n";
  return 0;
}

/*
 * Produces test pictures from a pixel function: photoPattern returns such a function, render
 * samples it into an RGBA buffer, and writeJpeg and writePng encode that buffer to a file,
 * creating its folder first.
 */
#include "support/pictures.h"

#include <cmath>
#include <fstream>
#include <vector>

#include <spng.h>

#include "image/codec.h"

namespace fdtest {

Pattern photoPattern(int width, int height, int seed) {
  // The lambda captures size and seed by value, so it stays valid after this returns.
  return [=](int x, int y) {
    // Coordinates relative to the size: the pattern scales with the picture.
    const double u = double(x) / width, v = double(y) / height;
    const double s = seed * 1.7;
    const double l = 128 + 60 * std::sin(u * 17 + s) + 50 * std::cos(v * 11 + u * 7 - s);
    // Rounds and clamps each channel into 0..255; alpha is always opaque.
    auto c = [](double d) { return uint8_t(std::lround(std::fmin(255, std::fmax(0, d)))); };
    return Rgba{c(l), c(l * 0.8 + 30 * std::sin(v * 9 + s)), c(255 - l * 0.6), 255};
  };
}

static std::vector<uint8_t> render(int w, int h, const Pattern& px) {
  std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Rgba c = px(x, y);
      // Row-major, four bytes per pixel, the layout both encoders are given.
      uint8_t* o = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
      o[0] = c.r, o[1] = c.g, o[2] = c.b, o[3] = c.a;
    }
  return rgba;
}

void writeJpeg(const std::filesystem::path& p, int w, int h, const Pattern& px, int quality) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  const auto rgba = render(w, h, px);
  fd::encodeJpeg(rgba.data(), w, h, quality, [&](const uint8_t* d, size_t n) {
    f.write(reinterpret_cast<const char*>(d), std::streamsize(n));
    // The callback reports the stream's state after each write.
    return bool(f);
  });
}

void writePng(const std::filesystem::path& p, int w, int h, const Pattern& px) {
  std::filesystem::create_directories(p.parent_path());
  const auto rgba = render(w, h, px);
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(w);
  ihdr.height = uint32_t(h);
  ihdr.bit_depth = 8;
  // 8-bit RGBA, matching the four-byte pixels render produces.
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx, &ihdr);
  spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  size_t len = 0;
  int err = 0;
  void* png = spng_get_png_buffer(ctx, &len, &err);
  std::ofstream(p, std::ios::binary).write(static_cast<const char*>(png), std::streamsize(len));
  free(png);
  spng_ctx_free(ctx);
}

}  // namespace fdtest

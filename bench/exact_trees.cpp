#include "exact_trees.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <random>

#include "scene.h"
#include "support/image_files.h"

namespace fdbench {
namespace {

namespace fs = std::filesystem;

// Spreads files over folders of at most 200, as cameras and phones do.
std::string placeOf(const std::string& root, int64_t n, const char* stem, const char* ext) {
  char name[96];
  std::snprintf(name, sizeof name, "f%03lld/%s_%05lld%s", (long long)(n / 200), stem, (long long)n, ext);
  const fs::path p = fs::path(root) / name;
  fs::create_directories(p.parent_path());
  return p.string();
}

// Writes `bytes` to `count` files in a row; more than one make a set of copies.
void putCopies(ExactTree& t, const std::string& root, const char* stem, const char* ext,
               const std::string& bytes, int count) {
  for (int c = 0; c < count; ++c) fdtest::writeFile(placeOf(root, t.files++, stem, ext), bytes);
  t.bytes += int64_t(bytes.size()) * count;
  if (count < 2) return;
  t.twinFiles += count;
  t.twinBytes += int64_t(bytes.size()) * count;
  ++t.copySets;
}

// A BMP of 24-bit pixels, rows bottom-up, each padded to four bytes.
std::string bmpOf(int w, int h, const std::vector<uint8_t>& rgb) {
  const uint32_t stride = (uint32_t(w) * 3 + 3) & ~3u, data = stride * uint32_t(h);
  std::string b(54 + data, '\0');
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + size_t(i)] = char((v >> (8 * i)) & 255);
  };
  b[0] = 'B', b[1] = 'M';
  put(2, 54 + data, 4), put(10, 54, 4), put(14, 40, 4), put(18, uint32_t(w), 4), put(22, uint32_t(h), 4);
  put(26, 1, 2), put(28, 24, 2), put(34, data, 4), put(38, 3937, 4), put(42, 3937, 4);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = &rgb[size_t(h - 1 - y) * size_t(w) * 3];
    char* dst = &b[54 + size_t(y) * stride];
    for (int x = 0; x < w; ++x) dst[3 * x] = char(src[3 * x + 2]), dst[3 * x + 1] = char(src[3 * x + 1]),
                                dst[3 * x + 2] = char(src[3 * x]);
  }
  return b;
}

// A page of text lines on paper. A scanner's noise makes every scan its own from the first
// row, unless it clips the paper to pure white, as `whiteMargins` does above and below the
// text.
std::vector<uint8_t> scanPage(int w, int h, uint32_t seed, bool whiteMargins) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
  const int margin = h / 10;
  for (int y = 0; y < h; ++y) {
    const bool blank = whiteMargins && (y < margin || y >= h - margin);
    const bool textRow = y >= margin && y < h - margin && (y / 12) % 2 == 0 && y % 12 > 2;
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 3];
      if (blank) {
        p[0] = p[1] = p[2] = 255;
        continue;
      }
      const uint32_t r = rng();
      const bool ink = textRow && x > w / 12 && x < w - w / 12 && ((x + int(seed) * 7 + y / 12 * 13) / 9) % 5 != 0;
      const int base = ink ? 40 : 236;
      p[0] = uint8_t(base + int(r & 15));
      p[1] = uint8_t(base + int((r >> 4) & 15));
      p[2] = uint8_t(base + int((r >> 8) & 15));
    }
  }
  return px;
}

}  // namespace

ExactTree writeCopiedPhotos(const std::string& root, int files) {
  // Camera and phone sizes, landscape and portrait.
  static constexpr std::array<std::array<int, 2>, 6> kSizes = {
      {{1280, 960}, {1024, 768}, {960, 1280}, {1280, 720}, {800, 600}, {1152, 864}}};
  ExactTree t;
  std::mt19937 rng(11);
  for (uint32_t scene = 5000; t.files < files; ++scene) {
    const auto [w, h] = kSizes[scene % kSizes.size()];
    const std::string jpeg = fdtest::makeJpeg(renderScene(scene, w, h), {.quality = 80 + int(scene % 13)});
    // Two in five pictures were copied: most once, some twice.
    const int copies = rng() % 5 < 2 ? 1 + int(rng() % 3 == 0) : 0;
    putCopies(t, root, "IMG", ".jpg", jpeg, int(std::min<int64_t>(1 + copies, files - t.files)));
  }
  return t;
}

ExactTree writeSameSizeScans(const std::string& root, int pages, int copies, int margins) {
  constexpr int kW = 850, kH = 1100;  // A4 at 100 dpi
  ExactTree t;
  for (int i = 0; i < pages; ++i)
    putCopies(t, root, "scan", ".bmp", bmpOf(kW, kH, scanPage(kW, kH, uint32_t(i + 1), false)), i < copies ? 2 : 1);
  for (int i = 0; i < margins; ++i) {
    const std::string bmp = bmpOf(kW, kH, scanPage(kW, kH, uint32_t(100000 + i), true));
    putCopies(t, root, "margin", ".bmp", bmp, i == 0 ? 2 : 1);
    if (i == 0) continue;
    ++t.marginFiles;
    t.marginBytes += int64_t(bmp.size());
  }
  return t;
}

}  // namespace fdbench

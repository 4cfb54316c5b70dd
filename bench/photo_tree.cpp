/*
 * Generates a repeatable tree of synthetic pictures and unreadable files for scan benchmarks.
 * photoTreeOfCount splits a file count into a share for each kind. writePhotoTree renders numbered
 * scenes for each kind in a fixed order, starting with baseline JPEGs, so that the copies,
 * rescaled files and recompressed files written later can refer back to them. Writer names each
 * file by its position, spreads files over folders and lists every file written.
 */
#include "photo_tree.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "scene.h"
#include "support/image_files.h"

namespace fdbench {

PhotoTreeOptions photoTreeOfCount(int files, int w, int h) {
  PhotoTreeOptions o;
  auto share = [&](double f) { return int(files * f); };
  o.progressiveJpegs = share(0.10);
  o.pngs = share(0.08);
  o.gifs = share(0.02);
  o.exactCopies = share(0.10);
  o.rescaled = share(0.08);
  o.recompressed = share(0.06);
  o.notDecodable = share(0.06);
  // Baseline JPEGs take whatever the truncated shares leave, with a minimum of one. For 1,000
  // files the shares add up to 500, which leaves 500 baseline JPEGs. For 5 files every share
  // truncates to 0, so all 5 are baseline.
  o.baselineJpegs = std::max(1, files - o.progressiveJpegs - o.pngs - o.gifs - o.exactCopies - o.rescaled -
                                     o.recompressed - o.notDecodable);
  o.jpegW = w, o.jpegH = h;
  o.pngW = std::max(16, w / 2), o.pngH = std::max(16, h / 2);
  o.gifW = std::max(16, w / 5), o.gifH = std::max(16, h / 5);
  // There is one folder per 200 files, so 1,000 files go into 5 folders.
  o.folders = std::max(1, files / 200);
  return o;
}

namespace {

// GIFs get a fixed 6 × 6 × 6 colour cube.
std::string gifOf(const fdtest::RgbImage& img) {
  fdtest::GifOptions o;
  o.screenW = o.w = img.w;
  o.screenH = o.h = img.h;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) o.palette.push_back({uint8_t(r * 51), uint8_t(g * 51), uint8_t(b * 51)});
  // The 216 cube entries are padded with black to fill a 256-entry palette.
  o.palette.resize(256, {0, 0, 0});
  std::vector<uint8_t> idx(size_t(img.w) * size_t(img.h));
  for (size_t i = 0; i < idx.size(); ++i) {
    const uint8_t* p = &img.px[3 * i];
    // Each channel maps to 0..5 by c × 6 / 256 (200 becomes 4), and the index r·36 + g·6 + b
    // follows the cube's loop order.
    idx[i] = uint8_t((p[0] * 6 / 256) * 36 + (p[1] * 6 / 256) * 6 + p[2] * 6 / 256);
  }
  return fdtest::makeGif(o, idx);
}

struct Writer {
  std::string root;
  int folders;
  std::vector<TreeFile> files;

  void put(const std::string& bytes, const char* ext, TreeFileKind kind, uint32_t scene, int w, int h) {
    size_t n = files.size();
    char name[64];
    // File n goes into folder n mod folders, so with 4 folders file 5 becomes d001/IMG_00005.
    std::snprintf(name, sizeof name, "d%03zu/IMG_%05zu%s", n % size_t(folders), n, ext);
    std::filesystem::path p = std::filesystem::path(root) / name;
    std::filesystem::create_directories(p.parent_path());
    fdtest::writeFile(p.string(), bytes);
    files.push_back({p.string(), kind, scene, w, h, int64_t(bytes.size())});
  }
};

}  // namespace

std::vector<TreeFile> writePhotoTree(const std::string& root, const PhotoTreeOptions& o) {
  Writer out{root, std::max(1, o.folders), {}};
  // Scenes count up from seed × 1000003, one per rendered picture.
  uint32_t scene = o.seed * 1000003u;
  std::vector<uint32_t> jpegScenes;
  for (int i = 0; i < o.baselineJpegs; ++i, ++scene) {
    out.put(fdtest::makeJpeg(renderScene(scene, o.jpegW, o.jpegH), {.quality = o.quality}), ".jpg",
            TreeFileKind::BaselineJpeg, scene, o.jpegW, o.jpegH);
    jpegScenes.push_back(scene);
  }
  for (int i = 0; i < o.progressiveJpegs; ++i, ++scene)
    out.put(fdtest::makeJpeg(renderScene(scene, o.jpegW, o.jpegH), {.quality = o.quality, .progressive = true}),
            ".jpg", TreeFileKind::ProgressiveJpeg, scene, o.jpegW, o.jpegH);
  for (int i = 0; i < o.pngs; ++i, ++scene)
    out.put(fdtest::makePng(o.pngW, o.pngH, renderScene(scene, o.pngW, o.pngH).px, {}), ".png", TreeFileKind::Png,
            scene, o.pngW, o.pngH);
  for (int i = 0; i < o.gifs; ++i, ++scene)
    out.put(gifOf(renderScene(scene, o.gifW, o.gifH)), ".gif", TreeFileKind::Gif, scene, o.gifW, o.gifH);

  // Relatives of the baseline JPEGs, round robin over their scenes.
  auto sceneAt = [&](int i) { return jpegScenes[size_t(i) % jpegScenes.size()]; };
  for (int i = 0; i < o.exactCopies && !jpegScenes.empty(); ++i) {
    // out.files begins with the baseline JPEGs because they are written first, so index i mod
    // their count always picks a baseline file, whose bytes are then read back.
    const TreeFile& src = out.files[size_t(i) % jpegScenes.size()];
    std::string bytes(size_t(src.size), '\0');
    std::FILE* f = std::fopen(src.path.c_str(), "rb");
    if (f) {
      size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
      bytes.resize(got);
      std::fclose(f);
    }
    out.put(bytes, ".jpg", TreeFileKind::ExactCopy, src.scene, src.w, src.h);
  }
  for (int i = 0; i < o.rescaled && !jpegScenes.empty(); ++i) {
    // Sizes cycle through 2/3, 1/2 and 2/5 of the JPEG size; a width of 4000 gives 2666, 2000 and
    // 1600.
    int w = std::max(16, o.jpegW * 2 / (3 + i % 3)), h = std::max(16, o.jpegH * 2 / (3 + i % 3));
    out.put(fdtest::makeJpeg(renderScene(sceneAt(i), w, h), {.quality = 85}), ".jpg", TreeFileKind::Rescaled,
            sceneAt(i), w, h);
  }
  // Qualities cycle through 60, 65, 70 and 75, and each file is rendered again from its scene.
  for (int i = 0; i < o.recompressed && !jpegScenes.empty(); ++i)
    out.put(fdtest::makeJpeg(renderScene(sceneAt(i), o.jpegW, o.jpegH), {.quality = 60 + 5 * (i % 4)}), ".jpeg",
            TreeFileKind::Recompressed, sceneAt(i), o.jpegW, o.jpegH);
  static const char* const kExts[] = {".tif", ".webp", ".heic"};
  for (int i = 0; i < o.notDecodable; ++i) {
    // Sizes step by 7919 bytes from 40,000 across 50 values. A linear congruential generator,
    // seeded past the last scene, fills the bytes so the same options give the same content.
    std::string bytes(size_t(40000 + 7919 * (i % 50)), '\0');
    uint32_t r = scene + uint32_t(i);
    for (char& c : bytes) c = char((r = r * 1664525u + 1013904223u) >> 24);
    out.put(bytes, kExts[i % 3], TreeFileKind::NotDecodable, 0, 0, 0);
  }
  return out.files;
}

}  // namespace fdbench

// Writes the fuzzers' starting corpora into the folder given: probe/ and decode/ get sound
// and hostile pictures of every kind, body/ a few request bodies.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/format_files.h"
#include "support/hostile_files.h"
#include "support/image_files.h"

namespace fs = std::filesystem;

// Needs exactly one argument, the folder; any other count prints the usage line and returns 2
// before anything is written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<std::pair<std::string, std::string>> pictures;
  // Each hostile file's bytes are moved into the list, since the returned collection is not read
  // again after this loop.
  for (auto& f : fdtest::hostileFiles()) {
    // The scan bombs of huge pictures take a second a run: a small one teaches the same.
    if (f.name.rfind("scans-", 0) == 0) continue;
    pictures.emplace_back(f.name, std::move(f.bytes));
  }
  // A single 1024 by 1024 scan bomb replaces the skipped huge ones and keeps the same name prefix.
  pictures.emplace_back("scans-1024.jpg", fdtest::scanBombJpeg(1024, 1024, 999));
  const auto photo = fdtest::patternImage(48, 40, 9);
  // The same 48 by 40 pattern goes out as baseline JPEG, progressive JPEG and PNG, so each decoder
  // starts from a picture of the same content.
  pictures.emplace_back("photo.jpg", fdtest::makeJpeg(photo));
  fdtest::JpegOptions progressive;
  progressive.progressive = true;
  pictures.emplace_back("photo-progressive.jpg", fdtest::makeJpeg(photo, progressive));
  pictures.emplace_back("photo.png", fdtest::makePng(48, 40, photo.px, {}));
  fdtest::GifOptions gif;
  // The comma operator chains these assignments: an interlaced 24 by 16 image filling a screen of
  // the same size, with palette index 1 transparent.
  gif.screenW = gif.w = 24, gif.screenH = gif.h = 16, gif.interlaced = true, gif.transparent = 1;
  gif.palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  std::vector<uint8_t> indices(24 * 16);
  // The indices cycle through the four palette entries; for example, pixel 5 gets index 1, the red
  // entry.
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t(i % 4);
  pictures.emplace_back("photo.gif", fdtest::makeGif(gif, indices));

  // The formats decoded on request, each for its own decoder, and tagged files for the
  // orientation reader.
  const auto small = fdtest::patternImage(24, 20, 3);
  using Files = std::vector<std::pair<std::string, std::string>>;
  const Files webp = {{"lossy.webp", fdtest::makeWebp(small)}, {"lossless.webp", fdtest::makeWebp(small, true)}};
  const Files tiff = {{"plain.tif", fdtest::makeTiff(small, 6)}, {"deflate.tif", fdtest::makeTiff(small, 0, true)}};
  const Files bmp = {{"rgb.bmp", fdtest::makeBmp(small)}, {"top-down.bmp", fdtest::makeBmp(small, 24, true)}};
  const Files heif = {{"photo.heic", fdtest::makeHeic(small)}, {"photo.avif", fdtest::makeAvif(small)}};
  Files tagged = {{"tagged.tif", fdtest::makeTiff(small, 8)}};
  // Here the list still ends with scans-1024.jpg, photo.jpg, photo-progressive.jpg, photo.png and
  // photo.gif, so size minus 4 is photo.jpg and size minus 2 is photo.png. That gives 3-photo.jpg,
  // 3-photo.png, 6-photo.jpg and 6-photo.png, which only holds while this runs before the append
  // below.
  for (int tag : {3, 6})
    for (const auto& [name, file] : {pictures[pictures.size() - 4], pictures[pictures.size() - 2]})
      tagged.emplace_back(std::to_string(tag) + "-" + name, fdtest::withOrientationTag(file, tag));
  tagged.emplace_back("tagged.webp", fdtest::withOrientationTag(webp[0].second, 5));
  // The on-request formats join the general list too, so the probe and decode corpora also hold
  // them.
  for (const Files* f : {&webp, &tiff, &bmp, &heif}) pictures.insert(pictures.end(), f->begin(), f->end());

  // The bodies mix good requests with mixed-case and repeated keys, out-of-range and wrongly typed
  // ids, an exponent level, a lone surrogate escape and JSON cut off mid-value.
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"scan.json", R"({"roots":["/home/photos","ALL"],"level":2,"minKB":20})"},
      {"choices.json", R"({"roots":["/p"],"formats":true,"Upright":false,"turns":"yes"})"},
      {"delete.json", R"({"ids":[0,3,18446744073709551615,-1,"7",2.5]})"},
      {"reveal.json", R"({"ID":12})"},
      {"cases.json", R"({"Roots":["a"],"ROOTS":"b","level":1e3})"},
      {"broken.json", R"({"roots":["\ud800"], "level":)"},
  };

  // Each folder name is paired with its file list; probe and decode share the same pictures.
  const std::pair<const char*, const Files*> corpora[] = {
      {"probe", &pictures}, {"decode", &pictures}, {"body", &bodies}, {"webp", &webp},      {"tiff", &tiff},
      {"bmp", &bmp},        {"heif", &heif},       {"orientation", &tagged}};
  for (const auto& [dir, files] : corpora) {
    // Also creates the root folder when it is missing, and succeeds when the folders already
    // exist.
    fs::create_directories(root / dir);
    for (const auto& [name, bytes] : *files) fdtest::writeFile((root / dir / name).string(), bytes);
  }
  return 0;
}

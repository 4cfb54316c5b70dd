/*
 * Builds cached libraries of real photographs for scan benchmarks. writtenOnce reuses a library
 * whose marker file exists and returns the file count stored in it. Otherwise it wipes the folder,
 * runs one writer per photo on worker threads, and stores the total in the marker. cameraLibrary
 * writes several panned and zoomed 4000 × 3000 JPEG shots per photo, storing every fourth photo
 * turned and tagged. heicLibrary writes one 6000 × 4000 HEIC per photo. A library whose writers
 * produced nothing is returned with an empty root.
 */
#include "photo_libraries.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/threads.h"
#include "resample.h"
#include "scan/state.h"
#include "support/format_files.h"

namespace fdbench {
namespace {

namespace fs = std::filesystem;

// Writes the library with `write(photo, folder)` for each photo unless the marker of a
// whole one is there; returns the number of files written (or counted in the marker).
int writtenOnce(const fs::path& root, size_t photos, const std::function<int(size_t, const fs::path&)>& write) {
  // The marker is written only after every photo is done, so an interrupted run leaves no marker
  // and the next run starts again from an empty folder.
  const fs::path done = root / "complete";
  if (fs::exists(done)) {
    std::ifstream in(done);
    int n = 0;
    in >> n;
    return n;
  }
  fs::remove_all(root);
  fs::create_directories(root / "library");
  std::atomic<int> files{0};
  // The writers run on several threads at once, so each adds its own file count to the shared
  // atomic total.
  fd::forEachIndex(photos, fd::workerCount(), [&](size_t i) { files += write(i, root / "library"); }, 1);
  fdtest::writeFile(done.string(), std::to_string(files.load()));
  return files;
}

}  // namespace

PhotoLibrary cameraLibrary(const std::string& cacheDir, const Wallpapers& w, int shots) {
  constexpr int kLong = 4000, kShort = 3000;
  const fs::path root = fs::path(cacheDir) / ("camera-library-" + std::to_string(shots) + "-1");
  PhotoLibrary lib{(root / "library").string(), 0, kLong, kShort};
  lib.files = writtenOnce(root, w.photos.size(), [&](size_t i, const fs::path& into) {
    const fdtest::RgbImage src = loadPicture(w.photos[i].path);
    if (src.px.empty()) return 0;
    const bool portrait = src.h > src.w;
    const fs::path dir = into / ("p" + std::to_string(i));
    fs::create_directories(dir);
    for (int j = 0; j < shots; ++j) {
      // Shot 0 is zoom 1 with offsets −0.032 and −0.024; shot 1 is zoom 1.035 with offsets 0.024
      // and 0.016.
      const double zoom = 1 + 0.035 * j, dx = ((j * 7) % 9 - 4) * 0.008, dy = ((j * 5) % 7 - 3) * 0.008;
      const fdtest::RgbImage shot = shotOf(src, portrait ? kShort : kLong, portrait ? kLong : kShort, zoom, dx, dy);
      // Tag 6: the stored pixels are shown turned 90° clockwise.
      const std::string bytes = i % 4 == 3
                                    ? fdtest::withOrientationTag(fdtest::makeJpeg(turned(shot, 3), {.quality = 90}), 6)
                                    : fdtest::makeJpeg(shot, {.quality = 90});
      // File numbers are i × 100 + j, so names stay distinct across photos as long as shots is at
      // most 100.
      fdtest::writeFile((dir / ("IMG_" + std::to_string(i * 100 + size_t(j)) + ".jpg")).string(), bytes);
    }
    return shots;
  });
  // A count of 0 empties root, including when a reused marker holds 0.
  if (lib.files == 0) lib.root.clear();
  return lib;
}

PhotoLibrary heicLibrary(const std::string& cacheDir, const Wallpapers& w, int count) {
  constexpr int kW = 6000, kH = 4000;
  const fs::path root = fs::path(cacheDir) / ("heic-library-" + std::to_string(count) + "-1");
  PhotoLibrary lib{(root / "library").string(), 0, kW, kH};
  // The 3 : 2 part of each photo about its centre (a band across a portrait one).
  lib.files = writtenOnce(root, std::min(w.photos.size(), size_t(count)), [&](size_t i, const fs::path& into) {
    const fdtest::RgbImage src = loadPicture(w.photos[i].path);
    if (src.px.empty()) return 0;
    fdtest::writeFile((into / ("IMG_" + std::to_string(i) + ".heic")).string(),
                      fdtest::makeHeic(shotOf(src, kW, kH), 70));
    return 1;
  });
  if (lib.files == 0) lib.root.clear();
  return lib;
}

}  // namespace fdbench

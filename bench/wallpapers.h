#pragma once
// Real photographs for the benchmarks: Debian's desktop wallpaper packages hold some, beside
// illustrations, patterns and gradients. The packages are fetched with `apt-get download`
// into the benchmark cache once and unpacked there (never installed).
#include <string>
#include <vector>

#include "support/image_files.h"

namespace fdbench {

struct Wallpaper {
  std::string path;  // the unpacked file
  std::string name;  // short, for file names and reports
  bool plain = false;  // a photo with little to see: sky, fog, a smooth surface
};

struct Wallpapers {
  std::vector<Wallpaper> photos;      // photographs, each a picture of its own
  std::vector<Wallpaper> unrelated;   // the packages' other pictures (no photographs)
  std::string error;                  // why some or all could not be had; empty when all came
};

// Fetches and unpacks what is missing from `cacheDir`/wallpapers, then lists the files that are there.
Wallpapers wallpapers(const std::string& cacheDir);

// The picture in the file as 8-bit RGB, decoded by the program's own decoders (every format);
// empty when it cannot be decoded.
fdtest::RgbImage loadPicture(const std::string& path);

}  // namespace fdbench

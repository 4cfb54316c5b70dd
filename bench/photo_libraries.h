#pragma once
// Libraries of camera-size files made from real photographs, for timing whole scans. Written
// once into the benchmark cache; written again only when their recipe changes.
#include <string>

#include "wallpapers.h"

namespace fdbench {

struct PhotoLibrary {
  std::string root;  // empty when nothing could be written
  int files = 0;
  int width = 0, height = 0;  // of a landscape file (portrait ones are turned)
};

// `shots` different shots of each photo (pans and zooms of the view, so that no two files
// are the same picture, though neighbouring shots may be near twins) as 12 MP JPEGs; one
// photo in four stored turned with the orientation tag that shows it upright, as phones do.
PhotoLibrary cameraLibrary(const std::string& cacheDir, const Wallpapers& w, int shots);

// The first `count` photos enlarged to 24 MP (6000 × 4000) and written as HEIC.
PhotoLibrary heicLibrary(const std::string& cacheDir, const Wallpapers& w, int count);

}  // namespace fdbench

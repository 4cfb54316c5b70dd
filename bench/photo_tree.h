#pragma once
// A generated tree of photos in a given folder, for benchmarks of the analysis and the scan:
// camera-sized JPEGs (baseline and progressive), PNGs, GIFs, exact copies, rescaled and
// recompressed versions, and files with extensions that are never decoded. Deterministic:
// the same options write the same bytes.
#include <cstdint>
#include <string>
#include <vector>

namespace fdbench {

enum class TreeFileKind { BaselineJpeg, ProgressiveJpeg, Png, Gif, ExactCopy, Rescaled, Recompressed, NotDecodable };

struct TreeFile {
  std::string path;
  TreeFileKind kind;
  uint32_t scene;  // files of one scene show the same picture
  int w = 0, h = 0;  // 0 for files that are not pictures
  int64_t size = 0;
};

struct PhotoTreeOptions {
  int baselineJpegs = 6, progressiveJpegs = 2, pngs = 2, gifs = 1;
  int exactCopies = 2, rescaled = 2, recompressed = 2, notDecodable = 2;
  int jpegW = 4000, jpegH = 3000;  // 12 MP
  int pngW = 2000, pngH = 1500;
  int gifW = 800, gifH = 600;
  int quality = 90;
  int folders = 4;  // files are spread over this many subfolders
  uint32_t seed = 1;
};

// About `files` files in the default proportions, with JPEGs of w × h and the other pictures
// scaled along.
PhotoTreeOptions photoTreeOfCount(int files, int w, int h);

// Writes the tree under `root` (which must exist) and lists what it wrote, in writing order.
std::vector<TreeFile> writePhotoTree(const std::string& root, const PhotoTreeOptions& opt);

}  // namespace fdbench

#pragma once
// A labelled set of real photographs for measuring what the similarity search finds: each
// photo as a camera JPEG (the original), one copy of each kind beside it, a burst neighbour
// (another shot of the same view) and unrelated pictures. Written once into the benchmark
// cache; written again only when its recipe changes.
#include <string>
#include <vector>

#include "wallpapers.h"

namespace fdbench {

enum class CopyKind {
  Original,
  PngExport, HeicExport, WebpExport, TiffExport, AvifExport,
  CameraPng, CameraJpeg,  // pixels stored turned by 90°, with the orientation tag that shows them upright
  Turn90Png, Turn180Png, Turn270Png, Turn90Jpeg, Turn180Jpeg, Turn270Jpeg,  // no tag
  MirroredPng, MirroredJpeg,
  Resized, Recompressed,
  Burst,      // not a copy: a small pan and zoom of the same view
  Unrelated,  // not a copy of anything in the set
};
inline constexpr int kCopyKinds = int(CopyKind::Unrelated) + 1;
const char* kindLabel(CopyKind k);

struct LabelledFile {
  std::string path;
  CopyKind kind = CopyKind::Original;
  int photo = -1;  // the photo it was made from; -1 for unrelated pictures
  int shot = 0;    // files of one shot are copies of each other; every other pairing is wrong
  bool plain = false;
};

struct LabelledSet {
  std::string root;
  std::vector<std::string> photoNames;
  std::vector<LabelledFile> files;
};

// The set made from `w`, in `cacheDir`/recall-<recipe>.
LabelledSet labelledSet(const std::string& cacheDir, const Wallpapers& w);

}  // namespace fdbench

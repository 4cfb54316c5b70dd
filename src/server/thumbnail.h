#pragma once
// The size and sampling of a thumbnail: at most 360 pixels on the larger side, nearest
// pixel from the top-left, no filtering.
#include <cstdint>
#include <string>
#include <vector>

#include "image/codec.h"

namespace fd {

inline constexpr double kThumbSide = 360.0;
inline constexpr int kThumbQuality = 78;

struct ThumbPlan {
  int width = 1, height = 1;
  double scale = 1.0;
};

ThumbPlan planThumb(const Bounds& b);

// The source rows a thumbnail of these bounds reads.
std::vector<int64_t> thumbRows(const Bounds& b);

// Reads the file at `path` whole and decodes the rows a thumbnail reads; false when the file
// cannot be read or decoded.
bool loadThumbPicture(const std::string& path, Picture& pic);

// The thumbnail's pixels as 8-bit RGBA with premultiplied colour (each 16-bit channel
// shifted right by 8).
std::vector<uint8_t> sampleThumb(const Picture& pic, const ThumbPlan& plan);

}  // namespace fd

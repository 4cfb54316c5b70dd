#pragma once
// The size and sampling of a thumbnail: at most 360 pixels on the larger side, nearest
// pixel from the top-left, no filtering.
#include <cstdint>
#include <string>
#include <vector>

#include "image/codec.h"
#include "image/orientation.h"

namespace fd {

inline constexpr double kThumbSide = 360.0;
inline constexpr int kThumbQuality = 78;
// A picture the browser cannot show is sent to it whole as a JPEG of this quality.
inline constexpr int kFullImageQuality = 90;

struct ThumbPlan {
  int width = 1, height = 1;
  double scale = 1.0;
};

ThumbPlan planThumb(const Bounds& b);

// The size of a picture of these bounds turned by orientation `o` (image/orientation.h).
Bounds shownBounds(const Bounds& b, int o);

// The source rows a thumbnail of these bounds reads, of the picture turned by `o`.
std::vector<int64_t> thumbRows(const Bounds& b, int o = 0);

// How a thumbnail of a file is made: which formats are decoded, and whether the picture is
// turned as its orientation tag says.
struct ThumbWay {
  FormatSet formats = FormatSet::Basic;
  bool upright = false;
};

// Reads the file at `path` whole and decodes the rows a thumbnail reads; false when the file
// cannot be read or decoded. `shown` is the orientation the thumbnail is turned by.
bool loadThumbPicture(const std::string& path, Picture& pic, const ThumbWay& way = {}, int* shown = nullptr);

// The thumbnail's pixels, of the picture turned by `o`, as 8-bit RGBA with premultiplied
// colour (each 16-bit channel shifted right by 8). The plan is that of the turned picture.
std::vector<uint8_t> sampleThumb(const Picture& pic, const ThumbPlan& plan, int o = 0);

}  // namespace fd

#include "server/thumbnail.h"

#include <algorithm>

#include "platform/files.h"

namespace fd {

ThumbPlan planThumb(const Bounds& b) {
  const double dx = double(b.w), dy = double(b.h);
  ThumbPlan p;
  p.scale = std::max(dx, dy) / kThumbSide;
  if (p.scale < 1.0) p.scale = 1.0;
  p.width = int(dx / p.scale);   // truncated, not rounded: 750×500 gives 360×239
  p.height = int(dy / p.scale);
  if (p.width <= 0) p.width = 1;
  if (p.height <= 0) p.height = 1;
  return p;
}

std::vector<int64_t> thumbRows(const Bounds& b) {
  const ThumbPlan p = planThumb(b);
  std::vector<int64_t> rows;
  rows.reserve(size_t(p.height));
  for (int y = 0; y < p.height; ++y) rows.push_back(b.minY + int64_t(double(y) * p.scale));
  return rows;
}

bool loadThumbPicture(const std::string& path, Picture& pic) {
  std::vector<uint8_t> bytes;
  return readWholeFile(path, bytes) && decodePicture(bytes.data(), bytes.size(), thumbRows, pic);
}

std::vector<uint8_t> sampleThumb(const Picture& pic, const ThumbPlan& plan) {
  const Bounds& b = pic.bounds;
  std::vector<uint8_t> out(size_t(plan.width) * size_t(plan.height) * 4);
  uint8_t* o = out.data();
  for (int y = 0; y < plan.height; ++y) {
    const int64_t sy = b.minY + int64_t(double(y) * plan.scale);
    for (int x = 0; x < plan.width; ++x) {
      const uint16_t* px = pic.pixel(b.minX + int64_t(double(x) * plan.scale), sy);
      for (int c = 0; c < 4; ++c) *o++ = uint8_t(px[c] >> 8);
    }
  }
  return out;
}

}  // namespace fd

/*
 * Plans and samples thumbnails: planThumb fixes the size and step, thumbRows lists the source rows
 * sampling will read so that loadThumbPicture decodes only those, and sampleThumb then takes one
 * nearest pixel per thumbnail pixel. An orientation is applied by mapping each thumbnail point
 * back through sourceOf, with the plan made on the turned bounds.
 */
#include "server/thumbnail.h"

#include <algorithm>

#include "platform/files.h"

namespace fd {

ThumbPlan planThumb(const Bounds& b) {
  const double dx = double(b.w), dy = double(b.h);
  ThumbPlan p;
  p.scale = std::max(dx, dy) / kThumbSide;
  // Never below 1, so a small picture is not enlarged: 200×100 keeps scale 1 and stays 200×100.
  if (p.scale < 1.0) p.scale = 1.0;
  p.width = int(dx / p.scale);   // truncated, not rounded: 750×500 gives 360×239
  p.height = int(dy / p.scale);
  if (p.width <= 0) p.width = 1;
  if (p.height <= 0) p.height = 1;
  return p;
}

Bounds shownBounds(const Bounds& b, int o) {
  return swapsSides(o) ? Bounds{b.minX, b.minY, b.h, b.w} : b;
}

std::vector<int64_t> thumbRows(const Bounds& b, int o) {
  const ThumbPlan p = planThumb(shownBounds(b, o));
  std::vector<int64_t> rows;
  // A turn that swaps the sides takes the source's rows from the thumbnail's columns.
  const int count = swapsSides(o) ? p.width : p.height;
  rows.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    // The same truncated step sampleThumb uses, so these rows are exactly the ones it reads.
    const auto at = int64_t(double(i) * p.scale);
    const SourcePoint s = swapsSides(o) ? sourceOf(o, b.w, b.h, at, 0) : sourceOf(o, b.w, b.h, 0, at);
    rows.push_back(b.minY + s.y);
  }
  return rows;
}

bool loadThumbPicture(const std::string& path, Picture& pic, const ThumbWay& way, int* shown) {
  std::vector<uint8_t> bytes;
  if (!readWholeFile(path, bytes)) return false;
  const int o = way.upright ? orientationOfTag(readOrientationTag(bytes.data(), bytes.size())) : 0;
  if (shown) *shown = o;
  const auto rows = [o](const Bounds& b) { return thumbRows(b, o); };
  return decodePicture(bytes.data(), bytes.size(), rows, pic, nullptr, way.formats);
}

std::vector<uint8_t> sampleThumb(const Picture& pic, const ThumbPlan& plan, int o) {
  const Bounds& b = pic.bounds;
  std::vector<uint8_t> out(size_t(plan.width) * size_t(plan.height) * 4);
  uint8_t* dst = out.data();
  for (int y = 0; y < plan.height; ++y) {
    const auto sy = int64_t(double(y) * plan.scale);
    for (int x = 0; x < plan.width; ++x) {
      // Each thumbnail point is mapped back through the turn, so the plan must come from
      // shownBounds.
      const SourcePoint s = sourceOf(o, b.w, b.h, int64_t(double(x) * plan.scale), sy);
      const uint16_t* px = pic.pixel(b.minX + s.x, b.minY + s.y);
      for (int c = 0; c < 4; ++c) *dst++ = uint8_t(px[c] >> 8);
    }
  }
  return out;
}

}  // namespace fd

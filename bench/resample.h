#pragma once
// Taking a part of a picture to another size, as an editor's export or a camera's zoom does
// (the average over each output pixel's area when shrinking, bilinear when enlarging), and
// turning it as an editor does.
#include "support/image_files.h"

namespace fdbench {

// A rectangle of a picture in its pixel coordinates; fractions allowed.
struct Area {
  double x = 0, y = 0, w = 0, h = 0;
};

// `from` of `img` at w × h.
fdtest::RgbImage resampled(const fdtest::RgbImage& img, const Area& from, int w, int h);

// The whole picture with its longer side `side` (never enlarged).
fdtest::RgbImage withLongSide(const fdtest::RgbImage& img, int side);

// The largest part of the picture of the shape w : h about its centre, zoomed in by `zoom`
// and moved by (dx, dy) as fractions of the picture's sides, at w × h: another shot of the
// same view.
fdtest::RgbImage shotOf(const fdtest::RgbImage& img, int w, int h, double zoom = 1, double dx = 0, double dy = 0);

// The picture mirrored left to right when `mirrored`, then turned clockwise by `quarters` × 90°.
// Written here on its own (not with the program's orientation code) so that the copies made
// with it are a check of that code.
fdtest::RgbImage turned(const fdtest::RgbImage& img, int quarters, bool mirrored = false);

}  // namespace fdbench

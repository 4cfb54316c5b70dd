#pragma once
// Pictures in the formats decoded on request (WebP, TIFF, BMP, HEIC, AVIF), written with the
// formats' own libraries (libheif through x265 and aom), and orientation tags put into files.
#include <string>

#include "support/image_files.h"

namespace fdtest {

std::string makeWebp(const RgbImage& img, bool lossless = false, int quality = 90);
// Uncompressed unless `deflate`; with the orientation tag `tag` when it is not 0.
std::string makeTiff(const RgbImage& img, int tag = 0, bool deflate = false);
// 24 bits a pixel, or 8 with a palette of the image's own colours (the image must have at
// most 256 of them).
std::string makeBmp(const RgbImage& img, int bitsPerPixel = 24, bool topDown = false);
std::string makeHeic(const RgbImage& img, int quality = 90);
std::string makeAvif(const RgbImage& img, int quality = 90);

// The file with an EXIF orientation tag (1 to 8) put where its format keeps one: an APP1
// segment of a JPEG, an eXIf chunk of a PNG, an EXIF chunk of a WebP.
std::string withOrientationTag(const std::string& file, int tag);

// The picture turned by orientation `o`: mirrored left to right first when o >= 4, then
// turned clockwise by (o % 4) × 90 degrees.
RgbImage turnedImage(const RgbImage& img, int o);

// The picture's orientation that the camera stored for tag `tag`: turned so that applying
// the tag shows `img` again.
RgbImage storedForTag(const RgbImage& img, int tag);

}  // namespace fdtest

#pragma once
// The eight orientations of a picture, and the orientation tag that says how a camera's
// picture is to be shown.
//
// An orientation is: mirror left to right first, if at all, then turn clockwise by 0, 90,
// 180 or 270 degrees. Numbered 0 to 7: (mirrored ? 4 : 0) + turn / 90; 0 leaves the picture
// as it is.
#include <cstddef>
#include <cstdint>

namespace fd {

inline constexpr int kOrientations = 8;

inline constexpr int orientationOf(bool mirrored, int turnDegrees) {
  return (mirrored ? 4 : 0) + ((turnDegrees / 90) % 4 + 4) % 4;
}
inline constexpr bool isMirrored(int o) { return o >= 4; }
inline constexpr int turnDegrees(int o) { return (o % 4) * 90; }
// A quarter turn either way: width and height change places.
inline constexpr bool swapsSides(int o) { return o % 2 == 1; }

// `a` applied after `b`.
inline constexpr int composeOrientations(int a, int b) {
  const int ta = a % 4, tb = b % 4;
  // Mirroring after a turn is the opposite turn after mirroring.
  if (isMirrored(a)) return orientationOf(!isMirrored(b), (ta - tb) * 90);
  return orientationOf(isMirrored(b), (ta + tb) * 90);
}
inline constexpr int inverseOrientation(int o) {
  return isMirrored(o) ? o : orientationOf(false, -turnDegrees(o));
}

// Where pixel (x, y) of the picture of `w` × `h` pixels turned by `o` lies in the picture
// itself (coordinates from its top-left corner).
struct SourcePoint {
  int64_t x, y;
};
inline constexpr SourcePoint sourceOf(int o, int64_t w, int64_t h, int64_t x, int64_t y) {
  SourcePoint p{x, y};
  switch (o % 4) {
    case 1: p = {y, h - 1 - x}; break;
    case 2: p = {w - 1 - x, h - 1 - y}; break;
    case 3: p = {w - 1 - y, x}; break;
    default: break;
  }
  if (isMirrored(o)) p.x = w - 1 - p.x;
  return p;
}

// The orientation that shows a picture whose orientation tag (as in EXIF, 1 to 8) is `tag`
// upright; 0 for 1 and for any value outside 1 to 8.
int orientationOfTag(int tag);

// The orientation tag of a picture's own metadata: EXIF in a JPEG (APP1) or a WebP (its EXIF
// chunk), a PNG's eXIf chunk, a TIFF's own tag. 0 when there is none, or none can be read
// from these bytes. A HEIF file's rotation is its container's, applied by its decoder.
int readOrientationTag(const uint8_t* data, size_t size);

// The orientation tag in a TIFF structure (an EXIF block after its "Exif\0\0" is one): the
// first directory's entry 274. 0 when there is none or the structure is damaged.
int tiffOrientationTag(const uint8_t* data, size_t size);

}  // namespace fd

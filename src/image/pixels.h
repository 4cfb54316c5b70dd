#pragma once
// Conversions of decoded rows to alpha-premultiplied 16-bit RGBA.
#include <cstddef>
#include <cstdint>

namespace fd::codec {

// 8-bit RGB, opaque: v × 257.
inline void rgb8ToPremul16(const uint8_t* src, size_t w, uint16_t* dst) {
  for (size_t i = 0; i < w; ++i, src += 3, dst += 4) {
    dst[0] = uint16_t(src[0] * 257u);
    dst[1] = uint16_t(src[1] * 257u);
    dst[2] = uint16_t(src[2] * 257u);
    dst[3] = 65535;
  }
}

// 8-bit RGBA held in the first half of the same row, expanded in place: v × 257 × a / 255.
// Runs from the right end, so every source pixel is read before its bytes are overwritten.
inline void rgba8ToPremul16InPlace(uint16_t* row, size_t w) {
  const uint8_t* src = reinterpret_cast<const uint8_t*>(row);
  for (size_t i = w; i-- > 0;) {
    uint32_t r = src[4 * i], g = src[4 * i + 1], b = src[4 * i + 2], a = src[4 * i + 3];
    uint16_t* d = row + 4 * i;
    d[0] = uint16_t(r * 257u * a / 255u);
    d[1] = uint16_t(g * 257u * a / 255u);
    d[2] = uint16_t(b * 257u * a / 255u);
    d[3] = uint16_t(a * 257u);
  }
}

// 16-bit RGBA, premultiplied in place: v × a / 65535.
inline void rgba16PremulInPlace(uint16_t* row, size_t w) {
  for (size_t i = 0; i < w; ++i, row += 4) {
    uint32_t a = row[3];
    if (a == 65535) continue;
    row[0] = uint16_t(uint32_t(row[0]) * a / 65535u);
    row[1] = uint16_t(uint32_t(row[1]) * a / 65535u);
    row[2] = uint16_t(uint32_t(row[2]) * a / 65535u);
  }
}

}  // namespace fd::codec

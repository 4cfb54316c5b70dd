// Reading the orientation tag: a few bounded walks over segments, chunks and one TIFF
// directory, every offset checked against the bytes held.
#include "image/orientation.h"

#include <cstring>

#include "image/codec.h"

namespace fd {

// Each tag maps to the mirror and turn that show the picture upright. Tag 6 gives
// orientationOf(false, 90) = 1, and tag 7 gives 4 + 1 = 5. Tag 1 and any value outside 2 to 8 give
// 0.
int orientationOfTag(int tag) {
  switch (tag) {
    case 2: return orientationOf(true, 0);
    case 3: return orientationOf(false, 180);
    case 4: return orientationOf(true, 180);
    case 5: return orientationOf(true, 270);
    case 6: return orientationOf(false, 90);
    case 7: return orientationOf(true, 90);
    case 8: return orientationOf(false, 270);
    default: return 0;
  }
}

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

bool startsWith(const uint8_t* d, size_t n, const char* text, size_t len) {
  return n >= len && std::memcmp(d, text, len) == 0;
}

// An EXIF block, with or without the "Exif\0\0" that JPEG's APP1 puts before it.
int exifTag(const uint8_t* d, size_t n) {
  if (startsWith(d, n, "Exif\0\0", 6)) return tiffOrientationTag(d + 6, n - 6);
  return tiffOrientationTag(d, n);
}

int jpegTag(const uint8_t* d, size_t n) {
  // Starts past the two-byte SOI marker that sniffFormat has already matched.
  size_t p = 2;
  for (;;) {
    while (p < n && d[p] != 0xFF) ++p;
    while (p < n && d[p] == 0xFF) ++p;
    if (p >= n) return 0;
    const uint8_t m = d[p++];
    // Fill bytes, TEM and the restart markers carry no length, so the walk goes on to the next
    // marker.
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
    // The EXIF block stands before the frame; past the first frame header or scan, none counts.
    if (m == 0xD9 || m == 0xDA || (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC)) return 0;
    if (n - p < 2) return 0;
    const size_t len = size_t(d[p]) << 8 | d[p + 1];
    // The length counts its own two bytes, so a value under 2 is malformed. The segment must also
    // fit in what is held: a length of 16 at p covers d[p] to d[p + 15], with 14 payload bytes
    // from p + 2.
    if (len < 2 || len > n - p) return 0;
    if (m == 0xE1 && startsWith(d + p + 2, len - 2, "Exif\0\0", 6)) return exifTag(d + p + 2, len - 2);
    p += len;
  }
}

int pngTag(const uint8_t* d, size_t n) {
  // Skips the 8-byte signature. Each chunk is a 4-byte length, a 4-byte type, its data and a
  // 4-byte CRC, so it takes 12 + len bytes. Because len is checked against n - p - 12 first, p
  // never passes n.
  for (size_t p = 8; n - p >= 12;) {
    const size_t len = be32(d + p);
    if (len > n - p - 12) return 0;
    if (std::memcmp(d + p + 4, "eXIf", 4) == 0) return exifTag(d + p + 8, len);
    if (std::memcmp(d + p + 4, "IEND", 4) == 0) return 0;
    p += 12 + len;
  }
  return 0;
}

int webpTag(const uint8_t* d, size_t n) {
  // Skips the 12-byte RIFF header. A chunk has an 8-byte header with a little-endian size, and its
  // data is padded to an even length, so len 5 moves p on by 14.
  for (size_t p = 12; n - p >= 8;) {
    const size_t len = le32(d + p + 4);
    if (len > n - p - 8) return 0;
    if (std::memcmp(d + p, "EXIF", 4) == 0) return exifTag(d + p + 8, len);
    p += 8 + len + (len & 1);
    if (p > n) return 0;
  }
  return 0;
}

}  // namespace

int tiffOrientationTag(const uint8_t* d, size_t n) {
  if (n < 8) return 0;
  // Byte order "II" or "MM", followed by the value 42 written in that order.
  const bool little = d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0;
  const bool big = d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42;
  if (!little && !big) return 0;
  const auto u16 = [&](size_t at) { return little ? uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 : uint32_t(d[at]) << 8 | d[at + 1]; };
  const auto u32 = [&](size_t at) { return little ? le32(d + at) : be32(d + at); };
  const size_t ifd = u32(4);
  // The first directory must lie past the 8-byte header and leave room for its 2-byte entry count.
  if (ifd < 8 || ifd > n - 2) return 0;
  const size_t entries = u16(ifd);
  // Dividing instead of multiplying keeps 12 × entries from overflowing. With n = 100 and ifd = 8,
  // at most (100 − 8 − 2) / 12 = 7 entries fit.
  if (entries > (n - ifd - 2) / 12) return 0;
  for (size_t i = 0; i < entries; ++i) {
    const size_t e = ifd + 2 + 12 * i;
    // 274 is the orientation tag.
    if (u16(e) != 274) continue;
    // SHORT, one value, held in the entry itself.
    if (u16(e + 2) != 3 || u32(e + 4) != 1) return 0;
    // Type 3 with count 1 keeps the value in the first two bytes of the entry's value field, at e
    // + 8.
    const uint32_t v = u16(e + 8);
    return v >= 1 && v <= 8 ? int(v) : 0;
  }
  return 0;
}

int readOrientationTag(const uint8_t* data, size_t size) {
  // Formats not listed here, such as GIF, BMP and HEIF, have no tag read and give 0.
  switch (sniffFormat(data, size)) {
    case ImageFormat::Jpeg: return jpegTag(data, size);
    case ImageFormat::Png: return pngTag(data, size);
    case ImageFormat::Webp: return webpTag(data, size);
    case ImageFormat::Tiff: return tiffOrientationTag(data, size);
    default: return 0;
  }
}

}  // namespace fd

// Recognising the format and reading the size from the header alone.
#include <spng.h>

#include <cstring>
#include <memory>

#include "image/codec.h"
#include "image/decoders.h"

namespace fd {

namespace {

// An ISO media file whose type box names a HEIF brand, as major or compatible brand: still
// pictures and sequences coded with HEVC or AV1, and the brands of the general structure.
bool isHeif(const uint8_t* d, size_t n) {
  if (n < 16 || std::memcmp(d + 4, "ftyp", 4) != 0) return false;
  const size_t box = size_t(d[0]) << 24 | size_t(d[1]) << 16 | size_t(d[2]) << 8 | d[3];
  if (box < 16) return false;
  static constexpr const char* kBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx",
                                            "mif1", "msf1", "avif", "avis"};
  const size_t end = box < n ? box : n;
  for (size_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4)  // the major brand, then the compatible ones
    for (const char* brand : kBrands)
      if (std::memcmp(d + at, brand, 4) == 0) return true;
  return false;
}

}  // namespace

ImageFormat sniffFormat(const uint8_t* d, size_t n) {
  static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (n >= 2 && d[0] == 0xFF && d[1] == 0xD8) return ImageFormat::Jpeg;
  if (n >= 8 && std::memcmp(d, kPng, 8) == 0) return ImageFormat::Png;
  if (n >= 6 && std::memcmp(d, "GIF8", 4) == 0 && d[5] == 'a') return ImageFormat::Gif;
  if (n >= 12 && std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WEBP", 4) == 0) return ImageFormat::Webp;
  if (n >= 4 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0 ||
                 std::memcmp(d, "II+\0", 4) == 0 || std::memcmp(d, "MM\0+", 4) == 0))
    return ImageFormat::Tiff;
  if (n >= 2 && d[0] == 'B' && d[1] == 'M') return ImageFormat::Bmp;
  if (isHeif(d, n)) return ImageFormat::Heif;
  return ImageFormat::Unknown;
}

namespace {

Probe ok(int64_t w, int64_t h) { return {ProbeStatus::Ok, w, h}; }
Probe failed() { return {}; }
Probe shortOf(bool complete) { return complete ? failed() : Probe{ProbeStatus::NeedMore}; }

// Start-of-frame markers C0..CF, except DHT (C4), JPG (C8) and DAC (CC).
bool isFrameHeader(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// Walks the segments from SOI to the first frame header. EXIF and ICC segments can run to
// hundreds of KiB before it, which is why a partial read may need more.
Probe probeJpeg(const uint8_t* d, size_t n, bool complete) {
  size_t p = 2;
  for (;;) {
    // Stray bytes between segments are skipped, as the decoder tolerates them too.
    while (p < n && d[p] != 0xFF) ++p;
    while (p < n && d[p] == 0xFF) ++p;
    if (p >= n) return shortOf(complete);
    uint8_t m = d[p++];
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;  // no length follows
    if (m == 0xD8 || m == 0xD9 || m == 0xDA) return failed();  // a scan or the end before any frame
    if (n - p < 2) return shortOf(complete);
    size_t len = size_t(d[p]) << 8 | d[p + 1];
    if (len < 2) return failed();
    if (isFrameHeader(m)) {
      if (len < 8) return failed();
      if (n - p < 7) return shortOf(complete);
      int64_t h = int64_t(d[p + 3]) << 8 | d[p + 4];
      int64_t w = int64_t(d[p + 5]) << 8 | d[p + 6];
      if (w == 0 || h == 0) return failed();
      return ok(w, h);
    }
    p += len;
  }
}

uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Signature and IHDR, checked by the same library that decodes (sizes, depth and colour
// type combinations, methods). The library checks a chunk's CRC only on reading the next
// chunk, which a decode does; so is it checked here.
Probe probePng(const uint8_t* d, size_t n, bool complete) {
  constexpr size_t kHeader = 8 + 8 + 13 + 4;
  if (n < kHeader) return shortOf(complete);
  uint32_t stored = uint32_t(d[29]) << 24 | uint32_t(d[30]) << 16 | uint32_t(d[31]) << 8 | d[32];
  if (crc32(d + 12, 17) != stored) return failed();
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  spng_ihdr ihdr{};
  if (!ctx || spng_set_png_buffer(ctx.get(), d, kHeader) != 0 || spng_get_ihdr(ctx.get(), &ihdr) != 0)
    return failed();
  return ok(ihdr.width, ihdr.height);
}

// The logical screen's size, once the header up to the first frame's pixel data has been
// checked as the decoder checks it: a screen and a frame of some size, a colour table for
// the frame, well-formed extension blocks before it and an LZW code size the decoder takes.
// A frame may lie partly or wholly outside the screen; it is decoded at its own place.
Probe probeGif(const uint8_t* d, size_t n, bool complete) {
  if (n < 13) return shortOf(complete);
  const int64_t w = int64_t(d[6]) | int64_t(d[7]) << 8;
  const int64_t h = int64_t(d[8]) | int64_t(d[9]) << 8;
  if (w == 0 || h == 0) return failed();
  const bool globalTable = d[10] & 0x80;
  size_t p = 13 + (globalTable ? size_t(3) << ((d[10] & 7) + 1) : 0);
  for (;;) {
    if (p >= n) return shortOf(complete);
    const uint8_t introducer = d[p++];
    if (introducer == 0x21) {  // extension: a label, then sub-blocks up to an empty one
      if (p >= n) return shortOf(complete);
      ++p;
      for (;;) {
        if (p >= n) return shortOf(complete);
        const size_t len = d[p++];
        if (len == 0) break;
        p += len;
      }
      continue;
    }
    if (introducer != 0x2C) return failed();  // the trailer or junk before any frame
    if (n - p < 9) return shortOf(complete);
    const int64_t fw = int64_t(d[p + 4]) | int64_t(d[p + 5]) << 8;
    const int64_t fh = int64_t(d[p + 6]) | int64_t(d[p + 7]) << 8;
    const uint8_t flags = d[p + 8];
    if (fw == 0 || fh == 0) return failed();
    if (!(flags & 0x80) && !globalTable) return failed();  // no colours for the pixels
    p += 9 + ((flags & 0x80) ? size_t(3) << ((flags & 7) + 1) : 0);
    if (p >= n) return shortOf(complete);
    if (d[p] > 8) return failed();  // LZW code size
    return ok(w, h);
  }
}
}  // namespace

Probe probeImage(const uint8_t* data, size_t size, bool complete, FormatSet set) {
  // Enough for any format's signature (a HEIF file's type box names its brands in 16).
  if (size < 16 && !complete) return {ProbeStatus::NeedMore};
  const ImageFormat format = sniffFormat(data, size);
  if (!formatTaken(format, set)) return failed();
  switch (format) {
    case ImageFormat::Jpeg:
      return probeJpeg(data, size, complete);
    case ImageFormat::Png:
      return probePng(data, size, complete);
    case ImageFormat::Gif:
      return probeGif(data, size, complete);
    case ImageFormat::Webp:
      return codec::probeWebp(data, size, complete);
    case ImageFormat::Tiff:
      return codec::probeTiff(data, size, complete);
    case ImageFormat::Bmp:
      return codec::probeBmp(data, size, complete);
    case ImageFormat::Heif:
      return codec::probeHeif(data, size, complete);
    case ImageFormat::Unknown:
      break;
  }
  return failed();
}

}  // namespace fd

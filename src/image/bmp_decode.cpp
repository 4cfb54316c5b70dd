// BMP, read where it lies: each wanted row is converted straight from the file's bytes, so
// nothing but the rows asked for is held. Uncompressed pictures of 1, 4, 8, 16, 24 and 32
// bits a pixel, with a palette or bit fields; the run-length and embedded JPEG/PNG forms are
// refused. Alpha is not read: photos saved as BMP have none, and writers disagree on it.
#include <bit>

#include "image/decoders.h"

namespace fd::codec {
namespace {

uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

constexpr uint32_t kRgb = 0, kBitFields = 3, kAlphaBitFields = 6;

struct BmpLayout {
  Bounds bounds;
  bool topDown = false;
  int bpp = 0;
  size_t pixels = 0, stride = 0;  // where the rows start; bytes a row
  uint32_t mask[3] = {};          // red, green, blue (16 and 32 bits)
  size_t palette = 0, paletteEntries = 0, paletteEntry = 4;
};

// A mask of contiguous bits, or none.
bool maskUsable(uint32_t m) {
  if (m == 0) return true;
  const uint32_t shifted = m >> std::countr_zero(m);
  return (shifted & (shifted + 1)) == 0;
}

// The header's layout; `complete` tells whether `n` bytes are all the file. Rows beyond the
// data are a damaged file, found when the whole file is there.
ProbeStatus readLayout(const uint8_t* d, size_t n, bool complete, BmpLayout& L) {
  const auto more = [&] { return complete ? ProbeStatus::Failed : ProbeStatus::NeedMore; };
  if (n < 18) return more();
  const uint32_t headerSize = le32(d + 14);
  if (headerSize != 12 && headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 &&
      headerSize != 124)
    return ProbeStatus::Failed;
  if (n < 14 + size_t(headerSize)) return more();
  const uint8_t* h = d + 14;
  int64_t w, hh;
  uint32_t compression = kRgb, colours = 0;
  if (headerSize == 12) {  // the oldest form: 16-bit sizes, 3-byte palette entries
    w = le16(h + 4);
    hh = le16(h + 6);
    L.bpp = int(le16(h + 10));
    L.paletteEntry = 3;
  } else {
    w = int32_t(le32(h + 4));
    hh = int32_t(le32(h + 8));
    L.bpp = int(le16(h + 14));
    compression = le32(h + 16);
    colours = le32(h + 32);
  }
  if (le16(h + (headerSize == 12 ? 8 : 12)) != 1) return ProbeStatus::Failed;  // planes
  L.topDown = hh < 0;
  if (hh < 0) hh = -hh;
  if (w <= 0 || hh <= 0) return ProbeStatus::Failed;
  L.bounds = {0, 0, w, hh};
  if (L.bpp != 1 && L.bpp != 4 && L.bpp != 8 && L.bpp != 16 && L.bpp != 24 && L.bpp != 32) return ProbeStatus::Failed;

  size_t after = 14 + headerSize;
  if (compression == kBitFields || compression == kAlphaBitFields) {
    if (L.bpp != 16 && L.bpp != 32) return ProbeStatus::Failed;
    if (headerSize == 40) {  // the masks follow the header
      const size_t masks = compression == kAlphaBitFields ? 16 : 12;
      if (n < after + masks) return more();
      for (int c = 0; c < 3; ++c) L.mask[c] = le32(d + after + 4 * size_t(c));
      after += masks;
    } else {
      if (headerSize < 52) return ProbeStatus::Failed;
      for (int c = 0; c < 3; ++c) L.mask[c] = le32(h + 40 + 4 * size_t(c));
    }
    for (uint32_t m : L.mask)
      if (!maskUsable(m) || (L.bpp == 16 && m > 0xFFFF)) return ProbeStatus::Failed;
  } else if (compression == kRgb) {
    if (L.bpp == 16) L.mask[0] = 0x7C00, L.mask[1] = 0x03E0, L.mask[2] = 0x001F;
    if (L.bpp == 32) L.mask[0] = 0xFF0000, L.mask[1] = 0xFF00, L.mask[2] = 0xFF;
  } else {
    return ProbeStatus::Failed;  // run-length, JPEG or PNG inside
  }
  if (L.bpp <= 8) {
    const size_t most = size_t(1) << L.bpp;
    L.paletteEntries = colours == 0 || colours > most ? most : colours;
    L.palette = after;
    if (n < after + L.paletteEntries * L.paletteEntry) return more();
  }
  L.stride = (size_t(w) * size_t(L.bpp) + 31) / 32 * 4;
  L.pixels = le32(d + 10);
  if (L.pixels < after) return ProbeStatus::Failed;
  return ProbeStatus::Ok;
}

// A channel of `mask` in `v`, scaled to 16 bits.
uint16_t channel(uint32_t v, uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const uint64_t top = mask >> shift;
  return uint16_t((uint64_t((v & mask) >> shift) * 65535u + top / 2) / top);
}

void convertRow(const uint8_t* d, const BmpLayout& L, const uint8_t* row, uint16_t* dst) {
  const auto w = size_t(L.bounds.w);
  for (size_t x = 0; x < w; ++x, dst += 4) {
    if (L.bpp <= 8) {
      const size_t bit = x * size_t(L.bpp);
      const unsigned index = (row[bit / 8] >> (8 - L.bpp - bit % 8)) & ((1u << L.bpp) - 1);
      // An index beyond the palette reads as black, as browsers show it.
      if (index >= L.paletteEntries) {
        dst[0] = dst[1] = dst[2] = 0;
      } else {
        const uint8_t* e = d + L.palette + index * L.paletteEntry;  // blue, green, red
        dst[0] = uint16_t(e[2] * 257u);
        dst[1] = uint16_t(e[1] * 257u);
        dst[2] = uint16_t(e[0] * 257u);
      }
    } else if (L.bpp == 24) {
      const uint8_t* p = row + 3 * x;
      dst[0] = uint16_t(p[2] * 257u);
      dst[1] = uint16_t(p[1] * 257u);
      dst[2] = uint16_t(p[0] * 257u);
    } else {
      const uint32_t v = L.bpp == 16 ? le16(row + 2 * x) : le32(row + 4 * x);
      for (int c = 0; c < 3; ++c) dst[c] = channel(v, L.mask[c]);
    }
    dst[3] = 65535;
  }
}

}  // namespace

Probe probeBmp(const uint8_t* data, size_t size, bool complete) {
  BmpLayout L;
  const ProbeStatus s = readLayout(data, size, complete, L);
  if (s != ProbeStatus::Ok) return {s};
  return {ProbeStatus::Ok, L.bounds.w, L.bounds.h};
}

bool decodeBmp(const uint8_t* data, size_t size, const RowPicker& pick, Picture& out,
               const std::atomic<int32_t>* cancel) {
  thread_local std::vector<int64_t> wanted;
  BmpLayout L;
  if (readLayout(data, size, true, L) != ProbeStatus::Ok || !boundsAcceptable(L.bounds)) return false;
  // Every row must be there, whichever are asked for.
  const auto rows = size_t(L.bounds.h);
  if (L.pixels > size || (size - L.pixels) / L.stride < rows) return false;
  prepareRows(L.bounds, pick, out, wanted);
  for (int64_t y : wanted) {
    if (cancelled(cancel)) return false;
    const size_t stored = L.topDown ? size_t(y) : rows - 1 - size_t(y);
    convertRow(data, L, data + L.pixels + stored * L.stride, out.rowData(y));
  }
  return true;
}

}  // namespace fd::codec

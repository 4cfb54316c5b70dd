// TIFF through libtiff, read from memory: the first page, converted whole by the library's
// RGBA reader (every photometric interpretation, bit depth and compression it knows) with
// the pixels as stored, whatever the orientation tag says.
#include <tiffio.h>

#include <cstring>
#include <memory>
#include <vector>

#include "image/decoders.h"

namespace fd::codec {
namespace {

// No single allocation of the library may exceed this: a hostile directory can ask for
// strip tables and buffers far beyond any real page's.
constexpr tmsize_t kMaxSingleAlloc = tmsize_t(256) << 20;

struct MemoryFile {
  const uint8_t* data;
  toff_t size, at = 0;
};

tsize_t readProc(thandle_t h, tdata_t buf, tsize_t n) {
  auto* f = static_cast<MemoryFile*>(h);
  if (n < 0) return -1;
  const toff_t left = f->at < f->size ? f->size - f->at : 0;
  const auto take = toff_t(n) < left ? toff_t(n) : left;
  std::memcpy(buf, f->data + f->at, size_t(take));
  f->at += take;
  return tsize_t(take);
}
tsize_t writeProc(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t seekProc(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  toff_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? f->size : 0;
  // Offsets come from the file: one past the end reads as nothing, never as wrapping around.
  if (off > ~toff_t(0) - base) return toff_t(-1);
  f->at = base + off;
  return f->at;
}
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }
int mapProc(thandle_t, tdata_t*, toff_t*) { return 0; }
void unmapProc(thandle_t, tdata_t, toff_t) {}

// Damaged files are common enough; the library must not print about them.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

Tiff openTiff(MemoryFile& f) {
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!opts) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), kMaxSingleAlloc);
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), quiet, nullptr);
  // "m": never map the file (it is in memory already).
  return Tiff(TIFFClientOpenExt("picture", "rm", &f, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                                unmapProc, opts.get()));
}

bool pageSize(TIFF* t, Bounds& b) {
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h)) return false;
  b = {0, 0, int64_t(w), int64_t(h)};
  return w > 0 && h > 0;
}

// The first strip or tile decodes: a file whose data is not there fails before the picture's
// memory is taken, however large its header says it is.
bool firstPieceReads(TIFF* t) {
  const bool tiled = TIFFIsTiled(t);
  const tmsize_t size = tiled ? TIFFTileSize(t) : TIFFStripSize(t);
  if (size <= 0 || size > kMaxSingleAlloc) return false;
  thread_local std::vector<uint8_t> piece;
  if (piece.size() < size_t(size)) piece.resize(size_t(size));
  const tmsize_t got = tiled ? TIFFReadEncodedTile(t, 0, piece.data(), size) : TIFFReadEncodedStrip(t, 0, piece.data(), size);
  if (piece.capacity() > (size_t(16) << 20)) std::vector<uint8_t>().swap(piece);
  return got > 0;
}

}  // namespace

Probe probeTiff(const uint8_t* data, size_t size, bool complete) {
  // The first directory may lie anywhere in the file.
  if (!complete) return {ProbeStatus::NeedMore};
  MemoryFile f{data, toff_t(size)};
  Tiff t = openTiff(f);
  Bounds b;
  if (!t || !pageSize(t.get(), b)) return {};
  return {ProbeStatus::Ok, b.w, b.h};
}

bool decodeTiff(const uint8_t* data, size_t size, const RowPicker& pick, Picture& out,
                const std::atomic<int32_t>* cancel) {
  thread_local std::vector<int64_t> wanted;
  MemoryFile f{data, toff_t(size)};
  Tiff t = openTiff(f);
  Bounds b;
  if (!t || !pageSize(t.get(), b) || !wholeBoundsAcceptable(b)) return false;
  char message[1024];
  if (!TIFFRGBAImageOK(t.get(), message) || !firstPieceReads(t.get())) return false;
  TIFFRGBAImage img;
  if (!TIFFRGBAImageBegin(&img, t.get(), 1, message)) return false;  // stop at the first damaged strip
  struct End {
    TIFFRGBAImage* img;
    ~End() { TIFFRGBAImageEnd(img); }
  } end{&img};
  // Rows as they are stored: no flip for what the tag says.
  img.req_orientation = img.orientation;
  const auto w = size_t(b.w), h = size_t(b.h);
  WholeDecodeSlot slot;
  if (cancelled(cancel)) return false;
  WholeBuffer buffer(w * h * 4);
  // The library writes each pixel as one 32-bit value, red in the low byte: the bytes R, G,
  // B, A in memory on a little-endian machine, premultiplied.
  auto* raster = reinterpret_cast<uint32_t*>(buffer.data());
  if (!TIFFRGBAImageGet(&img, raster, uint32_t(w), uint32_t(h))) return false;
  if (cancelled(cancel)) return false;
  prepareRows(b, pick, out, wanted);
  for (int64_t y : wanted) {
    const uint32_t* src = raster + size_t(y) * w;
    uint16_t* dst = out.rowData(y);
    for (size_t x = 0; x < w; ++x, dst += 4) {
      const uint32_t p = src[x];
      dst[0] = uint16_t(TIFFGetR(p) * 257u);
      dst[1] = uint16_t(TIFFGetG(p) * 257u);
      dst[2] = uint16_t(TIFFGetB(p) * 257u);
      dst[3] = uint16_t(TIFFGetA(p) * 257u);
    }
  }
  return true;
}

}  // namespace fd::codec

// PNG through libspng, row by row: rows that are wanted are decoded straight into the
// picture, the others into one scratch row. Interlaced files are assembled the same way,
// each pass adding its pixels to the wanted rows.
#include <spng.h>

#include <memory>
#include <vector>

#include "image/decoders.h"
#include "image/pixels.h"

namespace fd::codec {
namespace {

// Ancillary chunks (text, ICC profiles) are decompressed into memory; a hostile one could
// ask for a lot.
constexpr size_t kMaxChunk = size_t(64) << 20;
constexpr size_t kMaxChunkCache = size_t(64) << 20;

struct PngScratch {
  std::vector<uint8_t> discard;  // rows nobody asked for
  std::vector<int64_t> wanted;
};

}  // namespace

bool decodePng(const uint8_t* data, size_t size, const RowPicker& pick, Picture& out,
               const std::atomic<int32_t>* cancel) {
  thread_local PngScratch s;
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> owner(spng_ctx_new(0), spng_ctx_free);
  spng_ctx* ctx = owner.get();
  spng_ihdr ihdr{};
  if (!ctx || spng_set_chunk_limits(ctx, kMaxChunk, kMaxChunkCache) != 0 ||
      spng_set_png_buffer(ctx, data, size) != 0 || spng_get_ihdr(ctx, &ihdr) != 0)
    return false;

  Bounds b{0, 0, int64_t(ihdr.width), int64_t(ihdr.height)};
  if (!boundsAcceptable(b)) return false;
  prepareRows(b, pick, out, s.wanted);

  // 16-bit files keep their precision; everything else (palette, grey, low depths) comes
  // as 8-bit RGBA, with tRNS applied as alpha and no gamma correction.
  const bool deep = ihdr.bit_depth == 16;
  const int fmt = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
  const size_t rowBytes = size_t(b.w) * (deep ? 8 : 4);
  if (s.discard.size() < rowBytes) s.discard.resize(rowBytes);
  if (spng_decode_image(ctx, nullptr, 0, fmt, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) != 0) return false;

  // A picture row holds 8 bytes per pixel, room for either format until it is converted.
  int ret = 0;
  do {
    if (cancelled(cancel)) return false;
    spng_row_info info{};
    ret = spng_get_row_info(ctx, &info);
    if (ret != 0) break;
    void* dst = out.hasRow(info.row_num) ? static_cast<void*>(out.rowData(info.row_num)) : s.discard.data();
    ret = spng_decode_row(ctx, dst, rowBytes);
  } while (ret == 0);
  if (ret != SPNG_EOI) return false;

  for (int64_t y : s.wanted) {
    if (deep)
      rgba16PremulInPlace(out.rowData(y), size_t(b.w));
    else
      rgba8ToPremul16InPlace(out.rowData(y), size_t(b.w));
  }
  return true;
}

}  // namespace fd::codec

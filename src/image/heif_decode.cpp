// HEIF (HEIC through HEVC, AVIF through AV1) through libheif: the primary picture at its full
// size (never an embedded thumbnail), grids and tiles assembled and the container's own
// rotation, mirroring and crop applied by the library, as 8-bit RGB(A).
#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "image/decoders.h"
#include "image/pixels.h"

namespace fd::codec {
namespace {

struct Heif {
  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx{nullptr, heif_context_free};
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> primary{nullptr, heif_image_handle_release};
  Bounds bounds;
};

// Reads the container (boxes only, no pixels) and finds the primary picture. The library
// reads the bytes where they are: they must outlive the result.
bool openHeif(const uint8_t* data, size_t size, Heif& h) {
  static std::once_flag started;
  std::call_once(started, [] { heif_init(nullptr); });
  h.ctx.reset(heif_context_alloc());
  if (!h.ctx) return false;
  // One thread a picture: the scan's workers already keep every core busy.
  heif_context_set_max_decoding_threads(h.ctx.get(), 0);
  if (heif_context_read_from_memory_without_copy(h.ctx.get(), data, size, nullptr).code != heif_error_Ok) return false;
  heif_image_handle* handle = nullptr;
  if (heif_context_get_primary_image_handle(h.ctx.get(), &handle).code != heif_error_Ok || !handle) return false;
  h.primary.reset(handle);
  // As shown: after the container's own rotation and crop.
  h.bounds = {0, 0, heif_image_handle_get_width(handle), heif_image_handle_get_height(handle)};
  return h.bounds.w > 0 && h.bounds.h > 0;
}

}  // namespace

Probe probeHeif(const uint8_t* data, size_t size, bool complete) {
  // The boxes that say the size may stand anywhere in the file.
  if (!complete) return {ProbeStatus::NeedMore};
  Heif h;
  if (!openHeif(data, size, h)) return {};
  return {ProbeStatus::Ok, h.bounds.w, h.bounds.h};
}

bool decodeHeif(const uint8_t* data, size_t size, const RowPicker& pick, Picture& out,
                const std::atomic<int32_t>* cancel) {
  thread_local std::vector<int64_t> wanted;
  Heif h;
  if (!openHeif(data, size, h) || !wholeBoundsAcceptable(h.bounds)) return false;
  const bool alpha = heif_image_handle_has_alpha_channel(h.primary.get());
  std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(heif_decoding_options_alloc(),
                                                                                  heif_decoding_options_free);
  if (!options) return false;
  options->convert_hdr_to_8bit = 1;
  WholeDecodeSlot slot;
  if (cancelled(cancel)) return false;
  heif_image* decoded = nullptr;
  const heif_error err = heif_decode_image(h.primary.get(), &decoded, heif_colorspace_RGB,
                                           alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                           options.get());
  std::unique_ptr<heif_image, void (*)(const heif_image*)> image(decoded, heif_image_release);
  if (err.code != heif_error_Ok || !image || cancelled(cancel)) return false;
  int stride = 0;
  const uint8_t* rows = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (!rows || heif_image_get_width(image.get(), heif_channel_interleaved) != h.bounds.w ||
      heif_image_get_height(image.get(), heif_channel_interleaved) != h.bounds.h ||
      heif_image_get_bits_per_pixel(image.get(), heif_channel_interleaved) != (alpha ? 32 : 24))
    return false;
  prepareRows(h.bounds, pick, out, wanted);
  const auto w = size_t(h.bounds.w);
  const bool premultiplied = heif_image_is_premultiplied_alpha(image.get());
  if (alpha && premultiplied) {
    takeRgba8Rows(rows, size_t(stride), wanted, out);
    return true;
  }
  for (int64_t y : wanted) {
    const uint8_t* src = rows + size_t(y) * size_t(stride);
    uint16_t* dst = out.rowData(y);
    if (!alpha) {
      rgb8ToPremul16(src, w, dst);
    } else {
      std::memcpy(dst, src, w * 4);
      rgba8ToPremul16InPlace(dst, w);
    }
  }
  return true;
}

}  // namespace fd::codec

// JPEG through libjpeg-turbo. Only the wanted scanlines go through the inverse DCT, upsampling
// and colour conversion; the others are skipped (entropy-decoded only).
#include <algorithm>
#include <vector>

#include "image/decoders.h"
#include "image/jpeg_error.h"
#include "image/pixels.h"

namespace fd::codec {
namespace {

// A progressive file with absurdly many scans would cost time without bound.
constexpr int kMaxScans = 1000;
// Progressive files keep all coefficients in memory (about 2 bytes per sample).
constexpr long kMaxDecoderMemory = 1L << 30;

void onProgress(j_common_ptr c) {
  if (reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > kMaxScans) jpegFail(c);
}

// One decompressor per thread, kept between files: creating it anew and touching fresh
// buffers costs more than a small decode.
struct JpegDecoder {
  jpeg_decompress_struct cinfo{};
  JpegErrorManager err{};
  jpeg_progress_mgr progress{};
  bool ready = false;
  std::vector<uint8_t> scanline;
  std::vector<int64_t> wanted;

  JpegDecoder() {
    cinfo.err = installJpegErrors(err);
    if (setjmp(err.jump)) return;
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
    progress.progress_monitor = onProgress;
    cinfo.progress = &progress;
    ready = true;
  }
  ~JpegDecoder() {
    if (ready) jpeg_destroy_decompress(&cinfo);
  }
};

bool readHeader(JpegDecoder& d, const uint8_t* data, size_t size) {
  j_decompress_ptr c = &d.cinfo;
  if (setjmp(d.err.jump)) {
    jpeg_abort_decompress(c);
    return false;
  }
  jpeg_abort_decompress(c);  // whatever an earlier call left behind
  jpeg_mem_src(c, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(c, TRUE) != JPEG_HEADER_OK) {
    jpeg_abort_decompress(c);
    return false;
  }
  return true;
}

void cmykToPremul16(const uint8_t* src, size_t w, bool inverted, uint16_t* dst) {
  for (size_t i = 0; i < w; ++i, src += 4, dst += 4) {
    uint32_t c = src[0], m = src[1], y = src[2], k = src[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    // With inverted (Adobe) values, c × k / 255 is the red that remains after the inks.
    dst[0] = uint16_t(c * k / 255 * 257);
    dst[1] = uint16_t(m * k / 255 * 257);
    dst[2] = uint16_t(y * k / 255 * 257);
    dst[3] = 65535;
  }
}

// The header has been read; decodes the wanted rows into `out`. Everything it touches is
// allocated beforehand, so the error jump skips no destructor.
bool decodeRows(JpegDecoder& d, Picture& out) {
  j_decompress_ptr c = &d.cinfo;
  if (setjmp(d.err.jump)) {
    jpeg_abort_decompress(c);
    return false;
  }
  const bool cmyk = c->jpeg_color_space == JCS_CMYK || c->jpeg_color_space == JCS_YCCK;
  c->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(c);
  if (c->output_width != c->image_width || c->output_height != c->image_height) jpegFail((j_common_ptr)c);

  JSAMPROW line = d.scanline.data();
  const size_t w = c->output_width;
  for (int64_t y : d.wanted) {
    if (JDIMENSION(y) > c->output_scanline) jpeg_skip_scanlines(c, JDIMENSION(y) - c->output_scanline);
    if (jpeg_read_scanlines(c, &line, 1) != 1) jpegFail((j_common_ptr)c);
    uint16_t* dst = out.rowData(out.bounds.minY + y);
    if (cmyk)
      cmykToPremul16(line, w, c->saw_Adobe_marker, dst);
    else
      rgb8ToPremul16(line, w, dst);
  }
  // Entropy-decode to the last row whatever was asked for, so that damage below the last
  // wanted row fails every decode of this file alike.
  if (c->output_scanline < c->output_height) {
    JDIMENSION last = c->output_height - 1;
    if (last > c->output_scanline) jpeg_skip_scanlines(c, last - c->output_scanline);
    if (jpeg_read_scanlines(c, &line, 1) != 1) jpegFail((j_common_ptr)c);
  }
  jpeg_abort_decompress(c);  // trailing markers are of no interest
  return true;
}

}  // namespace

bool decodeJpeg(const uint8_t* data, size_t size, const RowPicker& pick, Picture& out) {
  thread_local JpegDecoder d;
  if (!d.ready || !readHeader(d, data, size)) return false;
  Bounds b{0, 0, int64_t(d.cinfo.image_width), int64_t(d.cinfo.image_height)};
  if (!boundsAcceptable(b)) {
    jpeg_abort_decompress(&d.cinfo);
    return false;
  }
  prepareRows(b, pick, out, d.wanted);
  if (d.scanline.size() < size_t(b.w) * 4) d.scanline.resize(size_t(b.w) * 4);
  return decodeRows(d, out);
}

}  // namespace fd::codec

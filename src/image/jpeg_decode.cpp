// JPEG through libjpeg-turbo. Only the wanted scanlines go through the inverse DCT, upsampling
// and colour conversion; the others are skipped (entropy-decoded only).
#include <algorithm>
#include <atomic>
#include <vector>

#include "image/decoders.h"
#include "image/jpeg_error.h"
#include "image/pixels.h"

namespace fd::codec {
namespace {

// A progressive file can ask, in a few hundred bytes, for hundreds of scans that each cost a
// pass over every block of a huge picture. Real photos need a handful of passes (about six
// for the usual progression), so a file that asks for more than this is refused.
constexpr int64_t kMaxBlockPasses = 16;
// Progressive files keep all coefficients in memory (about 2 bytes per sample).
constexpr long kMaxDecoderMemory = 1L << 30;

// Called by the library before each row of input it absorbs and each row it outputs.
struct JpegProgress {
  jpeg_progress_mgr pub{};
  const std::atomic<int32_t>* cancel = nullptr;
  int scan = 0;             // the scan last charged
  int64_t blocks = 0;       // blocks of the scans charged so far
  int64_t maxBlocks = 0;
};

int64_t blocksOf(const jpeg_component_info& c) { return int64_t(c.width_in_blocks) * int64_t(c.height_in_blocks); }

void onProgress(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  auto* p = reinterpret_cast<JpegProgress*>(c->progress);
  if (p->cancel && p->cancel->load(std::memory_order_relaxed) != 0) jpegFail(c);
  if (d->input_scan_number == p->scan) return;
  // A scan is charged in full when it starts: the budget decides before the work is done.
  p->scan = d->input_scan_number;
  for (int i = 0; i < d->comps_in_scan; ++i) p->blocks += blocksOf(*d->cur_comp_info[i]);
  if (p->blocks > p->maxBlocks) jpegFail(c);
}

// A decompressor for one file. Reusing one between files would carry tables over: a file
// that lacks its Huffman or quantisation tables would decode with the previous file's.
struct JpegDecoder {
  jpeg_decompress_struct cinfo{};
  JpegErrorManager err{};
  JpegProgress progress{};
  bool ready = false;

  explicit JpegDecoder(const std::atomic<int32_t>* cancel) {
    cinfo.err = installJpegErrors(err);
    if (setjmp(err.jump)) return;
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
    progress.pub.progress_monitor = onProgress;
    progress.cancel = cancel;
    cinfo.progress = &progress.pub;
    ready = true;
  }
  ~JpegDecoder() {
    if (ready) jpeg_destroy_decompress(&cinfo);
  }
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;
};

// Kept per thread between files, so that a worker touches no fresh memory for them.
struct JpegScratch {
  std::vector<uint8_t> scanline;
  std::vector<int64_t> wanted;
};

bool readHeader(JpegDecoder& d, const uint8_t* data, size_t size) {
  j_decompress_ptr c = &d.cinfo;
  if (setjmp(d.err.jump)) return false;
  jpeg_mem_src(c, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(c, TRUE) != JPEG_HEADER_OK) return false;
  int64_t blocks = 0;
  for (int i = 0; i < c->num_components; ++i) blocks += blocksOf(c->comp_info[i]);
  d.progress.maxBlocks = blocks * kMaxBlockPasses;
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
bool decodeRows(JpegDecoder& d, JpegScratch& s, Picture& out) {
  j_decompress_ptr c = &d.cinfo;
  if (setjmp(d.err.jump)) return false;
  const bool cmyk = c->jpeg_color_space == JCS_CMYK || c->jpeg_color_space == JCS_YCCK;
  c->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(c);
  if (c->output_width != c->image_width || c->output_height != c->image_height) jpegFail((j_common_ptr)c);

  JSAMPROW line = s.scanline.data();
  const size_t w = c->output_width;
  for (int64_t y : s.wanted) {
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
  return true;  // trailing markers are of no interest
}

}  // namespace

bool decodeJpeg(const uint8_t* data, size_t size, const RowPicker& pick, Picture& out,
                const std::atomic<int32_t>* cancel) {
  thread_local JpegScratch s;
  JpegDecoder d(cancel);
  if (!d.ready || !readHeader(d, data, size)) return false;
  Bounds b{0, 0, int64_t(d.cinfo.image_width), int64_t(d.cinfo.image_height)};
  if (!boundsAcceptable(b)) return false;
  prepareRows(b, pick, out, s.wanted);
  if (s.scanline.size() < size_t(b.w) * 4) s.scanline.resize(size_t(b.w) * 4);
  return decodeRows(d, s, out);
}

}  // namespace fd::codec

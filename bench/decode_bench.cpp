// Analysis speed of one file against the bare decoders: processItem with the hash on and
// SHA-256 off, versus reading the same file and decoding it whole with the library alone.
// Both sides reuse their buffers and decoder objects and read the same (cached) files.
#include <gif_lib.h>
#include <spng.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <jpeglib.h>

#include "measure.h"
#include "photo_tree.h"
#include "platform/files.h"
#include "registry.h"
#include "scan/fingerprint.h"

namespace fdbench {
namespace {

// The file's bytes in a buffer kept between files, read the way processItem reads.
struct Bytes {
  // The buffer only ever grows and is kept between files. `size` is how much of it the last read
  // filled.
  std::unique_ptr<uint8_t[]> data;
  size_t capacity = 0, size = 0;
};

void readFile(const std::string& path, Bytes& b) {
  fd::InputFile f;
  auto st = f.open(path) == fd::OpenResult::Ok ? f.status() : std::nullopt;
  // A file that cannot be opened or measured stops the bench rather than timing nothing.
  if (!st) std::abort();
  // Asks for one byte more than the reported size. The loop below stops when read returns 0 or
  // less.
  size_t want = size_t(st->size) + 1;
  // Reallocates only when the buffer is too small, recording the new capacity in the same
  // expression.
  if (b.capacity < want) b.data.reset(new uint8_t[b.capacity = want]);
  b.size = 0;
  for (int64_t n; (n = f.read(b.data.get() + b.size, int64_t(want - b.size))) > 0;) b.size += size_t(n);
}

// libjpeg's error_exit must not return, so any decode error aborts the bench.
[[noreturn]] void stopOnJpegError(j_common_ptr) { std::abort(); }

void bareJpeg(const Bytes& b) {
  // The decompressor and row buffer are static, created once and reused for every file, so setup
  // is not timed.
  static jpeg_decompress_struct c;
  static jpeg_error_mgr err;
  static std::vector<uint8_t> rows;
  static bool created = false;
  if (!created) {
    c.err = jpeg_std_error(&err);
    err.error_exit = stopOnJpegError;
    jpeg_create_decompress(&c);
    created = true;
  }
  jpeg_mem_src(&c, b.data.get(), b.size);
  jpeg_read_header(&c, TRUE);
  c.out_color_space = JCS_RGB;
  jpeg_start_decompress(&c);
  // Example: a 4000-pixel-wide picture decoded to RGB gives a stride of 12,000 bytes.
  size_t stride = size_t(c.output_width) * 3;
  // rec_outbuf_height is the number of rows libjpeg prefers to output per call. Each batch
  // overwrites the same rows, so only decoding is measured.
  size_t batch = size_t(c.rec_outbuf_height);
  if (rows.size() < stride * batch) rows.resize(stride * batch);
  JSAMPROW ptr[16];
  for (size_t i = 0; i < batch; ++i) ptr[i] = &rows[i * stride];
  while (c.output_scanline < c.output_height) jpeg_read_scanlines(&c, ptr, JDIMENSION(batch));
  jpeg_finish_decompress(&c);
}

void barePng(const Bytes& b) {
  static std::vector<uint8_t> image;
  // Unlike the JPEG decoder, a new spng context is made for each file. Only the output buffer is
  // kept.
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, b.data.get(), b.size);
  size_t n = 0;
  // Example: RGBA8 output for a 2000x1500 picture needs 12,000,000 bytes.
  spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &n);
  if (image.size() < n) image.resize(n);
  // SPNG_DECODE_TRNS applies the tRNS transparency chunk to the output. Any failure aborts.
  if (spng_decode_image(ctx, image.data(), n, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) std::abort();
  spng_ctx_free(ctx);
}

// A read cursor over the bytes, handed to giflib as its user data.
struct Reader {
  const Bytes* b;
  size_t pos;
};
int readGif(GifFileType* g, GifByteType* out, int n) {
  auto* r = static_cast<Reader*>(g->UserData);
  // Copies at most the bytes left, so a read at the end returns 0 rather than going past the
  // buffer.
  size_t k = std::min(size_t(n), r->b->size - r->pos);
  std::copy(r->b->data.get() + r->pos, r->b->data.get() + r->pos + k, out);
  r->pos += k;
  return int(k);
}

void bareGif(const Bytes& b) {
  Reader r{&b, 0};
  int err = 0;
  GifFileType* g = DGifOpen(&r, readGif, &err);
  // DGifSlurp reads and decodes every frame, so the whole GIF is decoded.
  if (!g || DGifSlurp(g) != GIF_OK) std::abort();
  DGifCloseFile(g, &err);
}

void analyse(const std::string& path) {
  fd::Item it;
  it.Path = path;
  fd::processItem(it, false, true);
  // A width of 0 means the item was not decoded, and the timing would be meaningless.
  if (it.W == 0) std::abort();  // the bench would measure nothing
}

struct Comparison {
  // A ratio above 1 means processItem used less CPU than the bare decoder.
  double ratio, lo, hi;          // reference CPU time / processItem CPU time, over rounds
  double refMs, oursMs;          // median CPU time per file
};

Comparison compare(const std::vector<TreeFile>& files, void (*bare)(const Bytes&), int rounds) {
  Bytes bytes;
  auto reference = [&](const std::string& p) {
    readFile(p, bytes);
    bare(bytes);
  };
  // One untimed pass fills the page cache, the static buffers and the decoder state on both sides.
  for (const auto& f : files) reference(f.path), analyse(f.path);  // warm caches and buffers
  std::vector<double> ratios, refPer, oursPer;
  for (int r = 0; r < rounds; ++r) {
    double ref = 0, ours = 0;
    for (const auto& f : files) {
      // Alternate which goes first, so neither profits from the other's cache state.
      double a = 0, b = 0;
      if (r % 2 == 0) {
        a = cpuSecondsOf([&] { reference(f.path); });
        b = cpuSecondsOf([&] { analyse(f.path); });
      } else {
        b = cpuSecondsOf([&] { analyse(f.path); });
        a = cpuSecondsOf([&] { reference(f.path); });
      }
      ref += a, ours += b;
      refPer.push_back(a), oursPer.push_back(b);
    }
    // Each round's ratio compares the summed times of all files. Example: 0.14 s bare against 0.10
    // s processItem gives 1.4.
    ratios.push_back(ref / ours);
  }
  auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
  // The ratio is the median of the round ratios. The per-file figures are medians over every file
  // in every round, converted to milliseconds.
  return {median(ratios), *lo, *hi, median(refPer) * 1e3, median(oursPer) * 1e3};
}

void report(const char* what, const std::vector<TreeFile>& files, void (*bare)(const Bytes&), int rounds,
            double target) {
  // A kind with no files in the tree prints no line.
  if (files.empty()) return;
  Comparison c = compare(files, bare, rounds);
  std::printf("  %-34s ratio %.2f (rounds %.2f..%.2f)  per file: bare %.1f ms, processItem %.1f ms  [target >= %.2f: %s]\n",
              what, c.ratio, c.lo, c.hi, c.refMs, c.oursMs, target, c.ratio >= target ? "met" : "NOT met");
  std::fflush(stdout);
}

std::vector<TreeFile> ofKind(const std::vector<TreeFile>& all, TreeFileKind k) {
  std::vector<TreeFile> out;
  for (const auto& f : all)
    if (f.kind == k) out.push_back(f);
  return out;
}

}  // namespace

FD_BENCH_SECTION(decode, "decode", "processItem (hash on, SHA-256 off) vs bare full decodes, CPU-time ratios") {
  ScratchDir dir("decode");
  PhotoTreeOptions opt;
  // Six baseline JPEGs, two progressive, three PNGs and three GIFs, with no copies or undecodable
  // files, so every file is a plain decode.
  opt.baselineJpegs = 6, opt.progressiveJpegs = 2, opt.pngs = 3, opt.gifs = 3;
  opt.exactCopies = opt.rescaled = opt.recompressed = opt.notDecodable = 0;
  opt.gifW = 1000, opt.gifH = 750;
  auto t0 = std::chrono::steady_clock::now();
  auto files = writePhotoTree(dir.path(), opt);
  double genS = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  int64_t jpegBytes = 0;
  for (const auto& f : ofKind(files, TreeFileKind::BaselineJpeg)) jpegBytes += f.size;
  // The divisor 6 matches baselineJpegs above.
  std::printf("  tree: %zu files in %.1f s; 12 MP baseline JPEGs average %.1f MB\n", files.size(), genS,
              double(jpegBytes) / 6 / 1e6);
  std::printf("  ratio = bare decoder CPU time / processItem CPU time (higher is better; both read the file)\n");
  const int rounds = 5;
  // A target of 1.4 requires processItem to use at most about 71% of the bare decoder's CPU. The
  // targets of 0.95 allow it about 105%.
  report("JPEG 4000x3000 baseline", ofKind(files, TreeFileKind::BaselineJpeg), bareJpeg, rounds, 1.4);
  report("JPEG 4000x3000 progressive", ofKind(files, TreeFileKind::ProgressiveJpeg), bareJpeg, rounds, 0.95);
  report("PNG 2000x1500 RGB", ofKind(files, TreeFileKind::Png), barePng, rounds, 0.95);
  report("GIF 1000x750", ofKind(files, TreeFileKind::Gif), bareGif, rounds, 0.95);
}

}  // namespace fdbench

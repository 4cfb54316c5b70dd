/*
 * Builds picture files in memory for tests: a seeded RGB pattern, then JPEG through libjpeg, PNG
 * through libspng and GIF through giflib, each returning the whole file as a string.
 * patchPngHeader edits one IHDR byte of an encoded PNG and recomputes that chunk's CRC, and
 * writeFile puts any of these strings on disk. JPEG errors abort the process; PNG, GIF and write
 * errors throw std::runtime_error.
 */
#include "support/image_files.h"

#include <gif_lib.h>
#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <jpeglib.h>

namespace fdtest {

RgbImage patternImage(int w, int h, uint32_t seed) {
  RgbImage img{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 3)};
  // The seed picks the wave frequencies (a from 1 to 7, b from 2 to 6) and a phase, so seeds give
  // different gradients; seed 3 gives a = 4, b = 5, ph = 1.11.
  double a = 1.0 + (seed % 7), b = 2.0 + (seed % 5), ph = seed * 0.37;
  uint32_t noise = seed * 2654435761u + 1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double u = double(x) / w, v = double(y) / h;
      noise = noise * 1664525u + 1013904223u;
      // The top four bits of the generator give 0 to 15, so the grain is -8 to 7, added alike to
      // all three channels before clamping to 0..255.
      int grain = int(noise >> 28) - 8;
      double r = 128 + 90 * std::sin(a * 3.1 * u + ph) * std::cos(b * 2.3 * v);
      double g = 128 + 100 * std::sin(b * 2.7 * (u + v) + ph * 0.5);
      double bl = 128 + 80 * std::cos(a * 4.1 * v - ph) + 30 * std::sin(17 * u * v);
      uint8_t* p = img.at(x, y);
      p[0] = uint8_t(std::clamp(int(r) + grain, 0, 255));
      p[1] = uint8_t(std::clamp(int(g) + grain, 0, 255));
      p[2] = uint8_t(std::clamp(int(bl) + grain, 0, 255));
    }
  }
  return img;
}

namespace {

// A fixture that cannot be made is a broken test; say why and stop.
[[noreturn]] void stopOnJpegError(j_common_ptr c) {
  // error_exit must not return to libjpeg, so the message is printed and the process stopped.
  char msg[JMSG_LENGTH_MAX];
  (*c->err->format_message)(c, msg);
  std::fprintf(stderr, "makeJpeg: %s\n", msg);
  std::abort();
}

}  // namespace

std::string makeJpeg(const RgbImage& img, const JpegOptions& opt) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  err.error_exit = stopOnJpegError;
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  // libjpeg allocates the output buffer and sets buf and len when compression finishes; the bytes
  // are copied out and the buffer freed with free at the end.
  jpeg_mem_dest(&c, &buf, &len);
  c.image_width = JDIMENSION(img.w);
  c.image_height = JDIMENSION(img.h);
  c.input_components = opt.gray ? 1 : opt.cmyk ? 4 : 3;
  c.in_color_space = opt.gray ? JCS_GRAYSCALE : opt.cmyk ? JCS_CMYK : JCS_RGB;
  // jpeg_set_defaults reads in_color_space, so the colour space is set before it, and every
  // setting after it overrides what it chose.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, opt.quality, TRUE);
  if (!opt.gray && !opt.cmyk) {
    // Luma sampling factors against chroma at 1x1: s444 gives 1x1, s422 gives 2x1, s420 gives 2x2.
    int h = opt.chroma == Chroma::s444 ? 1 : 2, v = opt.chroma == Chroma::s420 ? 2 : 1;
    c.comp_info[0].h_samp_factor = h;
    c.comp_info[0].v_samp_factor = v;
  }
  if (opt.progressive) jpeg_simple_progression(&c);
  c.arith_code = opt.arithmetic ? TRUE : FALSE;
  c.optimize_coding = opt.optimized ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  for (size_t left = opt.appBytes; left > 0;) {
    // A marker segment's 16-bit length counts its own two bytes, so one segment carries at most
    // 65533; appBytes of 100000 gives segments of 65533 and 34467.
    size_t n = std::min<size_t>(left, 65533);
    std::vector<uint8_t> filler(n, 0x5A);
    jpeg_write_marker(&c, JPEG_APP0 + 1, filler.data(), unsigned(n));
    left -= n;
  }
  std::vector<uint8_t> row(size_t(img.w) * 4);
  while (c.next_scanline < c.image_height) {
    const uint8_t* src = &img.px[size_t(c.next_scanline) * size_t(img.w) * 3];
    for (int x = 0; x < img.w; ++x) {
      if (opt.gray) {
        row[size_t(x)] = src[3 * x + 1];
      } else if (opt.cmyk) {
        // Adobe stores CMYK inverted; with no black ink the stored cyan is the red itself.
        row[4 * size_t(x)] = src[3 * x];
        row[4 * size_t(x) + 1] = src[3 * x + 1];
        row[4 * size_t(x) + 2] = src[3 * x + 2];
        row[4 * size_t(x) + 3] = 255;
      } else {
        std::memcpy(&row[3 * size_t(x)], src + 3 * x, 3);
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), len);
  jpeg_destroy_compress(&c);
  std::free(buf);
  return out;
}

std::string makePng(int w, int h, const std::vector<uint8_t>& samples, const PngOptions& opt) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  // Compression and filter method 0 are the only ones PNG defines; interlace method 1 is Adam7.
  spng_ihdr ihdr{uint32_t(w), uint32_t(h), uint8_t(opt.bitDepth), uint8_t(opt.colourType), 0, 0,
                 uint8_t(opt.interlaced ? 1 : 0)};
  if (spng_set_ihdr(ctx.get(), &ihdr)) throw std::runtime_error("png: ihdr");
  if (!opt.palette.empty()) {
    spng_plte plte{};
    plte.n_entries = uint32_t(opt.palette.size());
    for (size_t i = 0; i < opt.palette.size(); ++i)
      plte.entries[i] = {opt.palette[i][0], opt.palette[i][1], opt.palette[i][2], 255};
    if (spng_set_plte(ctx.get(), &plte)) throw std::runtime_error("png: plte");
  }
  if (!opt.paletteAlpha.empty() || opt.colourKey) {
    spng_trns trns{};
    if (opt.colourKey) {
      // A grey tRNS holds one value and an RGB one three, so the first key value goes to both grey
      // and red.
      trns.gray = (*opt.colourKey)[0];
      trns.red = (*opt.colourKey)[0];
      trns.green = (*opt.colourKey)[1];
      trns.blue = (*opt.colourKey)[2];
    }
    trns.n_type3_entries = uint32_t(opt.paletteAlpha.size());
    for (size_t i = 0; i < opt.paletteAlpha.size(); ++i) trns.type3_alpha[i] = opt.paletteAlpha[i];
    if (spng_set_trns(ctx.get(), &trns)) throw std::runtime_error("png: trns");
  }
  int r = spng_encode_image(ctx.get(), samples.data(), samples.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (r) throw std::runtime_error(std::string("png: ") + spng_strerror(r));
  size_t len = 0;
  int err = 0;
  void* buf = spng_get_png_buffer(ctx.get(), &len, &err);
  if (!buf) throw std::runtime_error("png: buffer");
  std::string out(static_cast<char*>(buf), len);
  std::free(buf);
  return out;
}

std::string patchPngHeader(std::string png, size_t at, uint8_t value) {
  // The 8-byte signature and the 4-byte chunk length come first, so IHDR's type is at 12 and its
  // data at 16; `at` = 0 changes the width's first byte.
  png[16 + at] = char(value);
  uint32_t c = 0xFFFFFFFFu;
  // The CRC covers the 4-byte type and 13 data bytes, bytes 12 to 28, and is stored big-endian at
  // 29 to 32.
  for (size_t i = 12; i < 29; ++i) {  // chunk type and data
    c ^= uint8_t(png[i]);
    // Bitwise CRC-32 with the reflected polynomial PNG uses; 0u - (c & 1) is all ones when the low
    // bit is set and zero otherwise, so the polynomial is XORed in only then.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  c = ~c;
  for (int i = 0; i < 4; ++i) png[29 + size_t(i)] = char(c >> (24 - 8 * i));
  return png;
}

namespace {

int appendGif(GifFileType* gif, const GifByteType* data, int len) {
  // EGifOpen's user data is the output string; each block giflib writes is appended to it, and
  // returning len reports the whole block written.
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), size_t(len));
  return len;
}

ColorMapObject* gifMap(const std::vector<std::array<uint8_t, 3>>& palette) {
  std::vector<GifColorType> colours(palette.size());
  for (size_t i = 0; i < palette.size(); ++i) colours[i] = {palette[i][0], palette[i][1], palette[i][2]};
  return GifMakeMapObject(int(palette.size()), colours.data());
}

}  // namespace

std::string makeGif(const GifOptions& opt, const std::vector<uint8_t>& indices) {
  std::string out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, appendGif, &err);
  if (!gif) throw std::runtime_error("gif: open");
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = opt.localPalette ? nullptr : gifMap(opt.palette);
  ColorMapObject* local = opt.localPalette ? gifMap(opt.palette) : nullptr;
  bool ok = EGifPutScreenDesc(gif, opt.screenW, opt.screenH, 8, 0, global) != GIF_ERROR;
  if (ok && opt.transparent >= 0) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.TransparentColor = opt.transparent;
    GifByteType ext[4];
    size_t n = EGifGCBToExtension(&gcb, ext);
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext) != GIF_ERROR;
  }
  ok = ok && EGifPutImageDesc(gif, opt.left, opt.top, opt.w, opt.h, opt.interlaced, local) != GIF_ERROR;
  std::vector<int> order;
  if (opt.interlaced) {
    // GIF interlacing sends rows in four passes: every 8th from 0, every 8th from 4, every 4th
    // from 2, every 2nd from 1; for h = 10 the order is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    for (int start : {0, 4, 2, 1}) {
      int step = start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2;
      for (int y = start; y < opt.h; y += step) order.push_back(y);
    }
  } else {
    for (int y = 0; y < opt.h; ++y) order.push_back(y);
  }
  std::vector<GifPixelType> line(size_t(opt.w));
  for (int frame = 0; frame < opt.frames && ok; ++frame) {
    if (frame > 0) ok = EGifPutImageDesc(gif, 0, 0, opt.w, opt.h, opt.interlaced, local) != GIF_ERROR;
    for (int y : order) {
      if (!ok) break;
      std::memcpy(line.data(), &indices[size_t(y) * size_t(opt.w)], size_t(opt.w));
      ok = EGifPutLine(gif, line.data(), opt.w) != GIF_ERROR;
    }
  }
  // The file is closed and both maps freed whether or not encoding failed, and only then is the
  // failure reported.
  if (EGifCloseFile(gif, &err) == GIF_ERROR) ok = false;
  if (global) GifFreeMapObject(global);
  if (local) GifFreeMapObject(local);
  if (!ok) throw std::runtime_error("gif: encode");
  return out;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

}  // namespace fdtest

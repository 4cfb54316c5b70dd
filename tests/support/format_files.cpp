/*
 * Builds image files in memory for tests: WebP through libwebp, TIFF through libtiff writing into
 * a growing string, BMP by hand with a palette or 24-bit rows, and HEIC or AVIF through one shared
 * libheif path. withOrientationTag splices the EXIF block from exifBlock into JPEG, PNG or WebP
 * bytes. turnedImage and storedForTag move pixels with the helpers of image/orientation.h.
 * Failures are reported by throwing std::runtime_error.
 */
#include "support/format_files.h"

#include <libheif/heif.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "image/orientation.h"

namespace fdtest {

namespace {

// Writes the low 16 bits of v, low byte first; put32le builds on it, low half first, while put32be
// writes the high byte first, as PNG fields need.
void put16le(std::string& s, uint32_t v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
void put32le(std::string& s, uint32_t v) {
  put16le(s, v & 0xFFFF);
  put16le(s, v >> 16);
}
void put32be(std::string& s, uint32_t v) {
  for (int sh = 24; sh >= 0; sh -= 8) s += char((v >> sh) & 0xFF);
}

// A TIFF structure of one directory holding only the orientation tag.
std::string exifBlock(int tag) {
  // A little-endian TIFF header, then the first directory at offset 8: one entry with tag 274,
  // type 3 (SHORT) and count 1, whose value fills two of the four value bytes, then a
  // next-directory offset of 0. The block is 26 bytes.
  std::string t = "II*";
  t += '\0';
  put32le(t, 8);
  put16le(t, 1);
  put16le(t, 274);
  put16le(t, 3);
  put32le(t, 1);
  put16le(t, uint32_t(tag));
  put16le(t, 0);
  put32le(t, 0);
  return t;
}

uint32_t crc32(const std::string& s) {
  // Reflected CRC-32 over the chunk type and data, as PNG requires: 0u - (c & 1) is all ones only
  // when the low bit is set, so the polynomial is applied only then; the register starts all ones
  // and is inverted at the end.
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// TIFF written into memory.
struct Sink {
  std::string bytes;
  toff_t at = 0;
};
tsize_t sinkRead(thandle_t h, tdata_t buf, tsize_t n) {
  auto* s = static_cast<Sink*>(h);
  // A position at or past the end reads nothing.
  const toff_t left = s->at < s->bytes.size() ? s->bytes.size() - s->at : 0;
  const auto take = std::min<toff_t>(toff_t(n), left);
  std::memcpy(buf, s->bytes.data() + s->at, take);
  s->at += take;
  return tsize_t(take);
}
tsize_t sinkWrite(thandle_t h, tdata_t buf, tsize_t n) {
  auto* s = static_cast<Sink*>(h);
  // A write past the end first grows the string; any gap left by seeking beyond the end is
  // zero-filled by resize.
  if (s->bytes.size() < s->at + toff_t(n)) s->bytes.resize(s->at + toff_t(n));
  std::memcpy(s->bytes.data() + s->at, buf, size_t(n));
  s->at += toff_t(n);
  return n;
}
toff_t sinkSeek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<Sink*>(h);
  // Any whence other than SEEK_CUR or SEEK_END counts from the start.
  s->at = (whence == SEEK_CUR ? s->at : whence == SEEK_END ? s->bytes.size() : 0) + off;
  return s->at;
}
int sinkClose(thandle_t) { return 0; }
toff_t sinkSize(thandle_t h) { return static_cast<Sink*>(h)->bytes.size(); }
int noMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void noUnmap(thandle_t, tdata_t, toff_t) {}

// Output callback for heif_context_write: appends each piece to the std::string given as userdata
// and always reports success.
heif_error writeHeif(heif_context*, const void* data, size_t size, void* out) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// The encoder for the format is looked up first, so a libheif built without it throws before any
// image is made; the unique_ptrs release context, encoder and image on every exit, thrown ones
// included.
std::string makeHeifOf(const RgbImage& img, heif_compression_format format, int quality) {
  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
  heif_encoder* enc = nullptr;
  if (heif_context_get_encoder_for_format(ctx.get(), format, &enc).code != heif_error_Ok)
    throw std::runtime_error("no HEIF encoder for this format");
  std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(enc, heif_encoder_release);
  heif_encoder_set_lossy_quality(enc, quality);
  heif_image* raw = nullptr;
  heif_image_create(img.w, img.h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &raw);
  std::unique_ptr<heif_image, void (*)(const heif_image*)> image(raw, heif_image_release);
  heif_image_add_plane(raw, heif_channel_interleaved, img.w, img.h, 8);
  int stride = 0;
  uint8_t* p = heif_image_get_plane(raw, heif_channel_interleaved, &stride);
  // The plane's stride can be larger than w*3, so each row is copied to its own offset.
  for (int y = 0; y < img.h; ++y) std::memcpy(p + size_t(y) * size_t(stride), &img.px[size_t(y) * size_t(img.w) * 3], size_t(img.w) * 3);
  if (heif_context_encode_image(ctx.get(), raw, enc, nullptr, nullptr).code != heif_error_Ok)
    throw std::runtime_error("HEIF encoding failed");
  std::string out;
  heif_writer writer{1, writeHeif};
  if (heif_context_write(ctx.get(), &writer, &out).code != heif_error_Ok) throw std::runtime_error("HEIF writing failed");
  return out;
}

}  // namespace

std::string makeWebp(const RgbImage& img, bool lossless, int quality) {
  uint8_t* out = nullptr;
  // Source rows are w*3 bytes apart; quality is used only by the lossy encoder, and a returned
  // size of 0 means encoding failed.
  const size_t n = lossless ? WebPEncodeLosslessRGB(img.px.data(), img.w, img.h, img.w * 3, &out)
                            : WebPEncodeRGB(img.px.data(), img.w, img.h, img.w * 3, float(quality), &out);
  std::string s(reinterpret_cast<const char*>(out), n);
  WebPFree(out);
  if (n == 0) throw std::runtime_error("WebP encoding failed");
  return s;
}

std::string makeTiff(const RgbImage& img, int tag, bool deflate) {
  Sink sink;
  // All I/O goes to sink through the callbacks above, and mode "w" starts from an empty file.
  TIFF* t = TIFFClientOpen("mem", "w", &sink, sinkRead, sinkWrite, sinkSeek, sinkClose, sinkSize, noMap, noUnmap);
  if (!t) throw std::runtime_error("TIFF open failed");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(img.w));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(img.h));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
  // Tag 0 writes no orientation field at all.
  if (tag != 0) TIFFSetField(t, TIFFTAG_ORIENTATION, tag);
  for (int y = 0; y < img.h; ++y)
    if (TIFFWriteScanline(t, const_cast<uint8_t*>(&img.px[size_t(y) * size_t(img.w) * 3]), uint32_t(y), 0) < 0)
      throw std::runtime_error("TIFF write failed");
  // TIFFClose writes out the directory, so sink.bytes is complete only after it.
  TIFFClose(t);
  return sink.bytes;
}

std::string makeBmp(const RgbImage& img, int bpp, bool topDown) {
  // At 8 bits per pixel each new colour gets the next palette slot in order of first appearance,
  // and a 257th colour throws; any other bpp writes three bytes per pixel with no palette.
  std::vector<std::array<uint8_t, 3>> palette;
  std::vector<uint8_t> index(size_t(img.w) * size_t(img.h));
  if (bpp == 8) {
    for (size_t i = 0; i < index.size(); ++i) {
      const std::array<uint8_t, 3> c{img.px[3 * i], img.px[3 * i + 1], img.px[3 * i + 2]};
      auto at = std::find(palette.begin(), palette.end(), c);
      if (at == palette.end()) {
        if (palette.size() == 256) throw std::runtime_error("more than 256 colours");
        at = palette.insert(palette.end(), c);
      }
      index[i] = uint8_t(at - palette.begin());
    }
  }
  // Rows are padded to a multiple of 4 bytes: a 5-pixel 24-bit row needs 15 bytes and gets (120 +
  // 31) / 32 * 4 = 16.
  const size_t stride = (size_t(img.w) * size_t(bpp) + 31) / 32 * 4;
  const size_t paletteBytes = palette.size() * 4;
  // Pixels start after the 14-byte file header, the 40-byte info header and 4 bytes per palette
  // entry.
  const size_t offset = 14 + 40 + paletteBytes;
  std::string s = "BM";
  put32le(s, uint32_t(offset + stride * size_t(img.h)));
  put32le(s, 0);
  put32le(s, uint32_t(offset));
  put32le(s, 40);
  put32le(s, uint32_t(img.w));
  // A negative height marks top-down rows; otherwise the bottom row comes first, matching the row
  // order of the loop below.
  put32le(s, uint32_t(topDown ? -img.h : img.h));
  put16le(s, 1);
  put16le(s, uint32_t(bpp));
  put32le(s, 0);
  put32le(s, uint32_t(stride * size_t(img.h)));
  put32le(s, 2835);
  put32le(s, 2835);
  put32le(s, uint32_t(palette.size()));
  put32le(s, 0);
  // Palette entries and 24-bit pixels are stored blue, green, red; palette entries also carry a
  // zero fourth byte.
  for (const auto& c : palette) s += {char(c[2]), char(c[1]), char(c[0]), '\0'};
  for (int r = 0; r < img.h; ++r) {
    const int y = topDown ? r : img.h - 1 - r;
    std::string row(stride, '\0');
    for (int x = 0; x < img.w; ++x) {
      const size_t i = size_t(y) * size_t(img.w) + size_t(x);
      if (bpp == 8) {
        row[size_t(x)] = char(index[i]);
      } else {
        row[3 * size_t(x)] = char(img.px[3 * i + 2]);
        row[3 * size_t(x) + 1] = char(img.px[3 * i + 1]);
        row[3 * size_t(x) + 2] = char(img.px[3 * i]);
      }
    }
    s += row;
  }
  return s;
}

std::string makeHeic(const RgbImage& img, int quality) { return makeHeifOf(img, heif_compression_HEVC, quality); }
std::string makeAvif(const RgbImage& img, int quality) { return makeHeifOf(img, heif_compression_AV1, quality); }

std::string withOrientationTag(const std::string& file, int tag) {
  const std::string exif = exifBlock(tag);
  // JPEG: an APP1 segment goes right after the FF D8 start marker; its big-endian length counts
  // its own two bytes, the Exif\0\0 header and the TIFF block, 2 + 6 + 26 = 34.
  if (file.size() >= 2 && uint8_t(file[0]) == 0xFF && uint8_t(file[1]) == 0xD8) {
    std::string seg = "\xFF\xE1";
    const std::string payload = std::string("Exif\0\0", 6) + exif;
    seg += char((payload.size() + 2) >> 8);
    seg += char((payload.size() + 2) & 0xFF);
    return file.substr(0, 2) + seg + payload + file.substr(2);
  }
  // PNG: the 8-byte signature and the 25-byte IHDR chunk (length, type, 13 data bytes, CRC) fill
  // the first 33 bytes, and the eXIf chunk is inserted right after them.
  if (file.size() >= 33 && file.compare(1, 3, "PNG") == 0) {
    std::string chunk;
    put32be(chunk, uint32_t(exif.size()));
    const std::string body = "eXIf" + exif;
    chunk += body;
    put32be(chunk, crc32(body));
    return file.substr(0, 33) + chunk + file.substr(33);  // after IHDR
  }
  // WebP: bytes 8 to 11 of the RIFF header name the format; the mux copies the input and the chunk
  // (copy flag 1) and reassembles the file, whose buffer WebPDataClear frees after it is copied
  // out.
  if (file.size() >= 12 && file.compare(8, 4, "WEBP") == 0) {
    WebPData in{reinterpret_cast<const uint8_t*>(file.data()), file.size()};
    std::unique_ptr<WebPMux, void (*)(WebPMux*)> mux(WebPMuxCreate(&in, 1), WebPMuxDelete);
    const WebPData chunk{reinterpret_cast<const uint8_t*>(exif.data()), exif.size()};
    WebPData out{};
    if (!mux || WebPMuxSetChunk(mux.get(), "EXIF", &chunk, 1) != WEBP_MUX_OK || WebPMuxAssemble(mux.get(), &out) != WEBP_MUX_OK)
      throw std::runtime_error("WebP EXIF failed");
    std::string s(reinterpret_cast<const char*>(out.bytes), out.size);
    WebPDataClear(&out);
    return s;
  }
  // Any other format, TIFF and BMP included, throws.
  throw std::runtime_error("no place for an orientation tag in this format");
}

RgbImage turnedImage(const RgbImage& img, int o) {
  RgbImage out;
  // Orientations that swap sides turn a w×h image into h×w; each output pixel is then copied from
  // the source point that sourceOf gives for its position.
  out.w = fd::swapsSides(o) ? img.h : img.w;
  out.h = fd::swapsSides(o) ? img.w : img.h;
  out.px.resize(img.px.size());
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) {
      const fd::SourcePoint s = fd::sourceOf(o, img.w, img.h, x, y);
      std::memcpy(out.at(x, y), &img.px[(size_t(s.y) * size_t(img.w) + size_t(s.x)) * 3], 3);
    }
  return out;
}

RgbImage storedForTag(const RgbImage& img, int tag) {
  return turnedImage(img, fd::inverseOrientation(fd::orientationOfTag(tag)));
}

}  // namespace fdtest

#include "support/hostile_files.h"

#include <stdexcept>

#include "support/image_files.h"

namespace fdtest {
namespace {

void put16(std::string& s, int v) {
  s += char((v >> 8) & 0xFF);
  s += char(v & 0xFF);
}

// Entropy-coded bytes: bits from the most significant end, 0xFF followed by a stuffed 0x00,
// the last byte padded with ones.
class BitWriter {
 public:
  void put(uint32_t bits, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc_ = (acc_ << 1) | ((bits >> i) & 1);
      if (++used_ == 8) flush();
    }
  }
  std::string finish() {
    while (used_ != 0) put(1, 1);
    return std::move(out_);
  }

 private:
  void flush() {
    out_ += char(acc_);
    if (acc_ == 0xFF) out_ += '\0';
    acc_ = 0;
    used_ = 0;
  }
  std::string out_;
  uint32_t acc_ = 0;
  int used_ = 0;
};

std::string noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 12345;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = char(x >> 24);
  }
  return s;
}

// Offset of the first byte of a JPEG's first frame header (its marker), or npos.
size_t frameHeaderAt(const std::string& jpeg) {
  for (size_t p = 2; p + 4 <= jpeg.size();) {
    const uint8_t m = uint8_t(jpeg[p + 1]);
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return p;
    p += 2 + (size_t(uint8_t(jpeg[p + 2])) << 8 | uint8_t(jpeg[p + 3]));
  }
  return std::string::npos;
}

// The JPEG with the size in its frame header replaced.
std::string withJpegSize(std::string jpeg, int w, int h) {
  const size_t sof = frameHeaderAt(jpeg);
  if (sof == std::string::npos) throw std::runtime_error("jpeg without a frame header");
  std::string size;
  put16(size, h);
  put16(size, w);
  jpeg.replace(sof + 5, 4, size);
  return jpeg;
}

std::string withPngSize(std::string png, uint32_t w, uint32_t h) {
  for (size_t i = 0; i < 4; ++i) {
    png = patchPngHeader(png, i, uint8_t(w >> (24 - 8 * i)));
    png = patchPngHeader(png, 4 + i, uint8_t(h >> (24 - 8 * i)));
  }
  return png;
}

std::vector<uint8_t> stripes(int w, int h, int n) {
  std::vector<uint8_t> idx(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) idx[size_t(y) * size_t(w) + size_t(x)] = uint8_t((x * 3 + y) % n);
  return idx;
}

GifOptions gifOf(int screenW, int screenH, int left, int top, int w, int h) {
  GifOptions o;
  o.screenW = screenW, o.screenH = screenH, o.left = left, o.top = top, o.w = w, o.h = h;
  for (int i = 0; i < 4; ++i) o.palette.push_back({uint8_t(60 * i), uint8_t(250 - 50 * i), uint8_t(17 * i)});
  return o;
}

// Image descriptor of a GIF made by makeGif with a 4-entry global table and no extension.
constexpr size_t kGifFrameAt = 13 + 12;

std::string rgbaSamples(int w, int h, int bytesPerSample) {
  std::string s(size_t(w) * size_t(h) * 4 * size_t(bytesPerSample), '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = char((i * 37) ^ (i >> 7));
  return s;
}

std::vector<uint8_t> asVector(const std::string& s) { return {s.begin(), s.end()}; }

PngOptions rgbaPng(int bitDepth, bool interlaced) {
  PngOptions o;
  o.bitDepth = bitDepth;
  o.colourType = 6;
  o.interlaced = interlaced;
  return o;
}

JpegOptions jpegOf(bool progressive, bool gray, bool cmyk, bool arithmetic) {
  JpegOptions o;
  o.progressive = progressive;
  o.gray = gray;
  o.cmyk = cmyk;
  o.arithmetic = arithmetic;
  return o;
}

}  // namespace

std::string scanBombJpeg(int w, int h, int scans) {
  std::string f = "\xFF\xD8";
  f += "\xFF\xDB";  // one quantisation table of ones
  put16(f, 67);
  f += '\0';
  f += std::string(64, '\1');
  f += "\xFF\xC2";  // progressive, 8-bit, one component
  put16(f, 11);
  f += '\x08';
  put16(f, h);
  put16(f, w);
  f += "\x01\x01\x11";
  f += '\0';
  f += "\xFF\xC4";  // AC table 0: one code, "0", for an end-of-band run of 2^14 + 14 bits
  put16(f, 2 + 1 + 16 + 1);
  f += '\x10';
  f += '\x01';
  f += std::string(15, '\0');
  f += '\xE0';

  // Each run covers 32767 blocks; the last one may reach past the picture, which ends it.
  const int64_t blocks = int64_t((w + 7) / 8) * int64_t((h + 7) / 8);
  BitWriter bits;
  for (int64_t covered = 0; covered < blocks; covered += 32767) bits.put((0u << 14) | 0x3FFF, 15);
  const std::string runs = bits.finish();
  for (int s = 0; s < scans; ++s) {
    f += "\xFF\xDA";  // AC scan 1..63 of component 1, first pass
    put16(f, 8);
    f += '\x01';
    f += '\x01';
    f += '\0';
    f += '\x01';
    f += '\x3F';
    f += '\0';
    f += runs;
  }
  f += "\xFF\xD9";
  return f;
}

std::string withoutJpegSegments(const std::string& jpeg, uint8_t marker) {
  std::string out = jpeg.substr(0, 2);
  size_t p = 2;
  while (p + 4 <= jpeg.size() && uint8_t(jpeg[p + 1]) != 0xDA) {
    const size_t len = 2 + (size_t(uint8_t(jpeg[p + 2])) << 8 | uint8_t(jpeg[p + 3]));
    if (uint8_t(jpeg[p + 1]) != marker) out += jpeg.substr(p, len);
    p += len;
  }
  return out + jpeg.substr(p);
}

std::string gifNoise(size_t n, uint32_t seed) { return "GIF89a" + noise(n, seed); }

std::vector<HostileFile> hostileFiles() {
  std::vector<HostileFile> set;
  auto add = [&](std::string name, std::string bytes, bool probes, int64_t w, int64_t h, bool decodes) {
    set.push_back({std::move(name), std::move(bytes), probes, w, h, decodes});
  };
  const RgbImage photo = patternImage(320, 240, 5);

  // A few hundred bytes that ask for a thousand passes over a huge picture.
  add("scans-12000.jpg", scanBombJpeg(12000, 12000, 999), true, 12000, 12000, false);
  add("scans-16384.jpg", scanBombJpeg(16384, 16384, 999), true, 16384, 16384, false);

  // Tables left out: the standard Huffman tables serve; without quantisation there is no picture.
  const std::string jpeg = makeJpeg(photo);
  add("no-huffman-tables.jpg", withoutJpegSegments(jpeg, 0xC4), true, 320, 240, true);
  add("no-quant-tables.jpg", withoutJpegSegments(jpeg, 0xDB), true, 320, 240, false);

  // GIF headers: noise after the signature; a huge screen around a small frame; an animation
  // whose first frame reaches past the screen's right and bottom edges.
  add("noise.gif", gifNoise(600, 7), false, 0, 0, false);
  GifOptions wide = gifOf(65535, 65535, 100, 100, 20, 20);
  add("wide-screen.gif", makeGif(wide, stripes(20, 20, 4)), true, 65535, 65535, true);
  GifOptions outside = gifOf(40, 30, 24, 18, 32, 24);
  outside.frames = 3;
  add("frame-outside.gif", makeGif(outside, stripes(32, 24, 4)), true, 40, 30, true);

  // Truncations: in the signature, in the header, halfway through the data, near the end.
  const std::string progressive = makeJpeg(photo, jpegOf(true, false, false, false));
  const std::string png = makePng(120, 90, asVector(rgbaSamples(120, 90, 1)), rgbaPng(8, false));
  const std::string gif = makeGif(gifOf(40, 30, 0, 0, 40, 30), stripes(40, 30, 4));
  add("cut-2.jpg", jpeg.substr(0, 2), false, 0, 0, false);
  add("cut-header.jpg", jpeg.substr(0, frameHeaderAt(jpeg) + 6), false, 0, 0, false);
  add("cut-half.jpg", jpeg.substr(0, jpeg.size() / 2), true, 320, 240, false);
  add("cut-half-progressive.jpg", progressive.substr(0, progressive.size() / 2), true, 320, 240, false);
  add("cut-8.png", png.substr(0, 8), false, 0, 0, false);
  add("cut-header.png", png.substr(0, 20), false, 0, 0, false);
  add("cut-half.png", png.substr(0, png.size() / 2), true, 120, 90, false);
  add("cut-6.gif", gif.substr(0, 6), false, 0, 0, false);
  add("cut-header.gif", gif.substr(0, 16), false, 0, 0, false);
  add("cut-half.gif", gif.substr(0, gif.size() / 2), true, 40, 30, false);
  add("no-trailer.gif", gif.substr(0, gif.size() - 1), true, 40, 30, true);

  // Nothing, zeros and noise, with and without a signature in front.
  add("empty.jpg", "", false, 0, 0, false);
  add("zeros.png", std::string(4096, '\0'), false, 0, 0, false);
  add("noise.jpeg", noise(4096, 3), false, 0, 0, false);
  add("signature-noise.png", "\x89PNG\r\n\x1A\n" + noise(4096, 4), false, 0, 0, false);

  // Sizes beyond any photo, declared in front of the data of a small picture.
  const std::string grey = makeJpeg(photo, jpegOf(false, true, false, false));
  add("declares-65535.jpg", withJpegSize(grey, 65535, 65535), true, 65535, 65535, false);
  add("declares-30000.jpg", withJpegSize(grey, 30000, 30000), true, 30000, 30000, false);
  add("declares-100000.png", withPngSize(png, 100000, 100000), true, 100000, 100000, false);
  add("declares-20000.png", withPngSize(png, 20000, 20000), true, 20000, 20000, false);
  std::string gifHuge = makeGif(gifOf(40, 30, 0, 0, 40, 30), stripes(40, 30, 4));
  for (size_t at : {size_t(6), size_t(8), kGifFrameAt + 5, kGifFrameAt + 7}) gifHuge.replace(at, 2, "\xFF\xFF");
  add("declares-65535.gif", gifHuge, true, 65535, 65535, false);

  // Unusual but sound pictures.
  add("rgba-16bit.png", makePng(61, 83, asVector(rgbaSamples(61, 83, 2)), rgbaPng(16, false)), true, 61,
      83, true);
  add("interlaced.png",
      makePng(120, 90, asVector(rgbaSamples(120, 90, 1)), rgbaPng(8, true)), true,
      120, 90, true);
  add("cmyk.jpg", makeJpeg(photo, jpegOf(false, false, true, false)), true, 320, 240, true);
  add("grey.jpg", grey, true, 320, 240, true);
  add("progressive.jpg", progressive, true, 320, 240, true);
  add("arithmetic.jpg", makeJpeg(photo, jpegOf(false, false, false, true)), true, 320, 240, true);
  add("arithmetic-progressive.jpg", makeJpeg(photo, jpegOf(true, false, false, true)), true, 320, 240, true);
  return set;
}

}  // namespace fdtest

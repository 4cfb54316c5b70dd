// The codec libraries built for Windows decode to the very pixels of the Linux build, so a
// photo gets the same fingerprint on both. The digests were taken from the Linux build.
#include <gtest/gtest.h>

#include "image/codec.h"
#include "platform/sha256.h"
#include "scan/fingerprint.h"
#include "support/format_files.h"
#include "support/heif_written_on_linux.h"
#include "support/image_files.h"

namespace {

// Stripes and ripples: structure in both directions for the perceptual hash.
fdtest::RgbImage pattern(int w, int h) {
  // The pixels are stored three bytes per pixel, row by row, and the size_t casts keep w*h*3 from
  // being computed in int. For example, at (1,1) the base value is 37+91+1 = 129, so channels 0, 1
  // and 2 get 129, 169 and 209.
  fdtest::RgbImage img{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 3)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.at(x, y);
      for (int c = 0; c < 3; ++c) p[c] = uint8_t((x * 37 + y * 91 + (x * y) % 53 + c * 40) & 255);
    }
  return img;
}

// Each pair of hex digits becomes one byte, so "4a" gives 0x4A. A lone trailing digit is dropped
// because the loop needs both characters.
std::string fromHex(const char* hex) {
  std::string bytes;
  for (; hex[0] && hex[1]; hex += 2) bytes += char(std::stoi(std::string(hex, 2), nullptr, 16));
  return bytes;
}

// SHA-256 of every decoded row, and the perceptual hash.
std::string digestOf(const std::string& file) {
  fd::Picture p;
  // A decode failure returns "undecodable", which matches no digest, so the failing case shows
  // that word instead of a hash.
  if (!fd::decodePicture(reinterpret_cast<const uint8_t*>(file.data()), file.size(), fd::allRows, p, nullptr,
                         fd::FormatSet::All))
    return "undecodable";
  fd::Sha256 sha;
  // The SHA-256 is fed w*8 bytes per row, starting at the row's leftmost pixel inside the bounds
  // and going through the rows one after another. Anything stored between rows therefore never
  // reaches the digest.
  for (int64_t y = p.bounds.minY; y < p.bounds.minY + p.bounds.h; ++y)
    sha.update(p.pixel(p.bounds.minX, y), size_t(p.bounds.w) * 8);
  const fd::Hash128 h = fd::hash128(p);
  // The leading space, 32 hex digits and the terminating zero need 34 bytes, and the result
  // matches the "sha256 space hash128" form of the expected strings.
  char hash[40];
  std::snprintf(hash, sizeof hash, " %016llx%016llx", (unsigned long long)h.h[0], (unsigned long long)h.h[1]);
  return fd::sha256Hex(sha.finish()) + hash;
}

}  // namespace

TEST(SamePixels, AsOnLinux) {
  // Both sides are odd, so chroma-subsampled formats must cope with a last column and a last row
  // that only half fill a block.
  const fdtest::RgbImage img = pattern(157, 119);
  fdtest::PngOptions png;
  std::vector<uint8_t> palette(size_t(img.w) * size_t(img.h));
  // The palette index is each pixel's red byte shifted right by four, giving 0 to 15. A red of 129
  // gives index 8.
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(img.px[i * 3] >> 4);
  fdtest::GifOptions gif;
  gif.screenW = gif.w = img.w;
  gif.screenH = gif.h = img.h;
  // Sixteen colours fill the first entries; index 8, for example, is (136, 119, 99). The resize
  // then pads the table to 256 entries with black.
  for (int i = 0; i < 16; ++i) gif.palette.push_back({uint8_t(i * 17), uint8_t(255 - i * 17), 99});
  gif.palette.resize(256, {0, 0, 0});
  struct Case {
    const char* what;
    std::string file, digest;
  } cases[] = {
      {"baseline JPEG 4:2:0", fdtest::makeJpeg(img, {.quality = 90}),
       "b315ffd2d5fb8b5088b5fafd5615f9d511d0ef3c2c97fe45f8cc8d5690d45dd3 cdb0cef4aab3d5abc91a6738a01167aa"},
      {"progressive JPEG 4:2:2", fdtest::makeJpeg(img, {.quality = 75, .progressive = true, .chroma = fdtest::Chroma::s422}),
       "f987600d270fa7658a4d134d8460132ba573424662b6b5091c2c843a1baaac4b c59acaa6aab3d4adc19a6730e398678b"},
      {"PNG", fdtest::makePng(img.w, img.h, img.px, png),
       "c7a4a2014a96623e28952fc3061740f63cf053bffb4783229ac8c9d1ce395d1d cdb0ceedaab3d5aac91a673ca011678a"},
      {"GIF", fdtest::makeGif(gif, palette),
       "22ab4528bab5f8ad9745cd15108277cab03d486c13d7eb622c2e3148d5b5e1d9 2ab2d55a124d395d3fd3540b14659847"},
      // The lossless ones decode to the PNG's pixels.
      {"lossy WebP", fdtest::makeWebp(img),
       "2480beb2fe16f0e54ee441ee0674fc6fa8eb225703e6214e7a6e83e7497eb59c cdb0cee9abb3d5aac91a673ca090678a"},
      {"lossless WebP", fdtest::makeWebp(img, true),
       "c7a4a2014a96623e28952fc3061740f63cf053bffb4783229ac8c9d1ce395d1d cdb0ceedaab3d5aac91a673ca011678a"},
      {"TIFF", fdtest::makeTiff(img),
       "c7a4a2014a96623e28952fc3061740f63cf053bffb4783229ac8c9d1ce395d1d cdb0ceedaab3d5aac91a673ca011678a"},
      {"TIFF, Deflate", fdtest::makeTiff(img, 0, true),
       "c7a4a2014a96623e28952fc3061740f63cf053bffb4783229ac8c9d1ce395d1d cdb0ceedaab3d5aac91a673ca011678a"},
      {"BMP", fdtest::makeBmp(img),
       "c7a4a2014a96623e28952fc3061740f63cf053bffb4783229ac8c9d1ce395d1d cdb0ceedaab3d5aac91a673ca011678a"},
      // HEVC through libde265 and AV1 through dav1d, 4:2:0 at odd sides.
      {"HEIC", fromHex(fdtest::heicWrittenOnLinux),
       "dceae957c11cc258216f4ea36201280ac4bfb14404f9bc457f6176ec74f81b94 15b5aa5c4aa55a511ca1fe4462b55b61"},
      {"AVIF", fromHex(fdtest::avifWrittenOnLinux),
       "c5f35c3fea511ab7e89b74ab312cc4bfdf3c7b165c74e1c16492993682c557c8 54b52a4ccaa55a591ca1fe44c2b55b41"},
  };
  // The `what` text names the format whose decode or fingerprint differs.
  for (const auto& c : cases) EXPECT_EQ(digestOf(c.file), c.digest) << c.what;
}

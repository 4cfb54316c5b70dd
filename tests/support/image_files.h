#pragma once
// Small picture files made on the spot with the codec libraries, for tests and benchmarks
// (bench/ builds this file too, so it stays free of the test framework).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fdtest {

// 8-bit RGB pixels, row by row.
struct RgbImage {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  uint8_t* at(int x, int y) { return &px[(size_t(y) * size_t(w) + size_t(x)) * 3]; }
};

// Smooth gradients with some texture, different for each seed: enough structure for the
// perceptual hash and for JPEG to have real work.
RgbImage patternImage(int w, int h, uint32_t seed);

enum class Chroma { s420, s422, s444 };

struct JpegOptions {
  int quality = 90;
  bool progressive = false;
  Chroma chroma = Chroma::s420;
  bool gray = false;          // one component, from the green channel
  bool cmyk = false;          // Adobe-style inverted CMYK, four components
  size_t appBytes = 0;        // APP1 segments of this many bytes in all before the frame header
  bool arithmetic = false;    // arithmetic coding instead of Huffman
  bool optimized = false;     // Huffman tables made for this picture instead of the standard ones
};
std::string makeJpeg(const RgbImage& img, const JpegOptions& opt = {});

struct PngOptions {
  int bitDepth = 8;
  int colourType = 2;  // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  bool interlaced = false;
  std::vector<std::array<uint8_t, 3>> palette;
  std::vector<uint8_t> paletteAlpha;                // tRNS for a palette
  std::optional<std::array<uint16_t, 3>> colourKey;  // tRNS for grey (first value) or RGB
};
// `samples` in the file's own layout, 16-bit samples in host order.
std::string makePng(int w, int h, const std::vector<uint8_t>& samples, const PngOptions& opt);

struct GifOptions {
  int screenW = 0, screenH = 0;
  int left = 0, top = 0, w = 0, h = 0;  // the first frame
  bool interlaced = false;
  bool localPalette = false;  // the frame's own colour table instead of the global one
  int transparent = -1;
  std::vector<std::array<uint8_t, 3>> palette;  // 2, 4, ... 256 entries
  int frames = 1;  // further frames repeat the first at the screen's origin
};
// The PNG with byte `at` of its IHDR data (0 = first byte of the width) replaced, and the
// chunk's CRC made right again, so that a header is damaged only where a test means it.
std::string patchPngHeader(std::string png, size_t at, uint8_t value);

// `indices` row by row in picture order; interlacing is applied here.
std::string makeGif(const GifOptions& opt, const std::vector<uint8_t>& indices);

void writeFile(const std::string& path, const std::string& bytes);

}  // namespace fdtest

// Decoding: the rows of a partial decode are those of a full one, colours come out
// premultiplied in 16 bits, and damaged files fail without harm.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "image/codec.h"
#include "support/hostile_files.h"
#include "support/image_files.h"

namespace {

using fdtest::Chroma;

// Views the string's storage as bytes without copying; the pointer is valid only while the string
// lives unchanged.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Gives back decodePicture's success flag; out holds the picture only when that is true.
bool decode(const std::string& file, const fd::RowPicker& pick, fd::Picture& out) {
  return fd::decodePicture(bytes(file), file.size(), pick, out);
}

// The list is captured by value, so the picker outlives the caller's vector and returns the same
// rows whatever bounds it is given.
fd::RowPicker rowsAt(std::vector<int64_t> rows) {
  return [rows](const fd::Bounds&) { return rows; };
}

// Copies the four 16-bit channels at (x, y) into an array so EXPECT_EQ can compare and print whole
// pixels.
std::array<uint16_t, 4> px(const fd::Picture& p, int64_t x, int64_t y) {
  const uint16_t* v = p.pixel(x, y);
  return {v[0], v[1], v[2], v[3]};
}

// Indices (x + 2y) mod n for a GIF frame, so that every row differs from its neighbours.
std::vector<uint8_t> stripes(int w, int h, int n) {
  // Sizes are multiplied as size_t so large frames cannot overflow int. Worked example: with n =
  // 8, row 0 starts 0,1,2 and row 1 starts 2,3,4.
  std::vector<uint8_t> idx(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) idx[size_t(y) * size_t(w) + size_t(x)] = uint8_t((x + 2 * y) % n);
  return idx;
}

// Gives deterministic pseudo-random bytes, 8 per pixel for 16-bit RGBA and 4 for 8-bit. The i >> 5
// term changes the byte at i + 256 from the one at i, so the pattern does not repeat every 256
// bytes.
std::vector<uint8_t> rgbaSamples(int w, int h, bool sixteen) {
  std::vector<uint8_t> s(size_t(w) * size_t(h) * (sixteen ? 8 : 4));
  for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t((i * 37) ^ (i >> 5));
  return s;
}

// Pairs encoded bytes with a name for SCOPED_TRACE.
struct Fixture {
  const char* name;
  std::string file;
};

// Covers each JPEG subsampling plus progressive, grey and CMYK; PNG at 8 and 16 bits, with a
// palette, and interlaced; and an interlaced GIF frame offset inside its screen.
std::vector<Fixture> decodableFixtures() {
  auto photo = fdtest::patternImage(203, 347, 11);  // partial MCUs at the right and bottom
  std::vector<Fixture> f;
  f.push_back({"jpeg 4:2:0", fdtest::makeJpeg(photo, {.chroma = Chroma::s420})});
  f.push_back({"jpeg 4:2:2", fdtest::makeJpeg(photo, {.chroma = Chroma::s422})});
  f.push_back({"jpeg 4:4:4", fdtest::makeJpeg(photo, {.chroma = Chroma::s444})});
  f.push_back({"jpeg progressive", fdtest::makeJpeg(photo, {.progressive = true})});
  f.push_back({"jpeg grey", fdtest::makeJpeg(photo, {.gray = true})});
  f.push_back({"jpeg cmyk", fdtest::makeJpeg(photo, {.cmyk = true})});
  f.push_back({"png rgba 8", fdtest::makePng(61, 83, rgbaSamples(61, 83, false), {.bitDepth = 8, .colourType = 6})});
  f.push_back({"png rgba 16", fdtest::makePng(61, 83, rgbaSamples(61, 83, true), {.bitDepth = 16, .colourType = 6})});
  // Sixteen palette entries make every 4-bit value a valid index. Only the first four get tRNS
  // alpha, so the remaining entries stay opaque as PNG defines.
  fdtest::PngOptions pal{.bitDepth = 4, .colourType = 3};
  for (int i = 0; i < 16; ++i) pal.palette.push_back({uint8_t(i * 16), uint8_t(255 - i * 9), uint8_t(i * i)});
  pal.paletteAlpha = {0, 80, 255, 3};
  std::vector<uint8_t> nibbles(size_t(31) * 83);  // 61 pixels at 4 bits: 31 bytes a row
  // Multiplying by 29 spreads the nibble values so that every palette index occurs.
  for (size_t i = 0; i < nibbles.size(); ++i) nibbles[i] = uint8_t(i * 29 + 7);
  f.push_back({"png palette + tRNS", fdtest::makePng(61, 83, nibbles, pal)});
  f.push_back({"png interlaced rgba 8",
               fdtest::makePng(61, 83, rgbaSamples(61, 83, false), {.bitDepth = 8, .colourType = 6, .interlaced = true})});
  f.push_back({"png interlaced rgba 16",
               fdtest::makePng(61, 83, rgbaSamples(61, 83, true), {.bitDepth = 16, .colourType = 6, .interlaced = true})});
  // The 33×51 frame sits at (7, 5) in a 50×60 screen, and its rows are stored interlaced. Index 3
  // is transparent.
  fdtest::GifOptions gif{.screenW = 50, .screenH = 60, .left = 7, .top = 5, .w = 33, .h = 51, .interlaced = true,
                         .transparent = 3};
  for (int i = 0; i < 8; ++i) gif.palette.push_back({uint8_t(30 * i), uint8_t(200 - 20 * i), 9});
  f.push_back({"gif interlaced, offset, transparent", fdtest::makeGif(gif, stripes(33, 51, 8))});
  return f;
}

// Row sets that exercise skipping: the hash's sparse rows, neighbours across block edges,
// duplicates in any order, the very last row alone.
std::vector<std::vector<int64_t>> subsets(const fd::Bounds& b) {
  // t is the first row of the bounds and last is the final one, so the sets stay valid for GIF
  // frames that do not start at row 0.
  int64_t t = b.minY, last = b.minY + b.h - 1;
  std::vector<int64_t> sparse;
  // Rows every 37 from t + 3. For the 347-row photo that gives t + 3, t + 40 and onward, up to 10
  // rows.
  for (int64_t y = t + 3; y <= last; y += 37) sparse.push_back(y);
  return {sparse,
          {t + 15, t + 16, t + 17, t + 31, t + 32, t + 33, last - 1, last},
          {last, t + 40, t + 8, t + 40, t},
          {last}};
}

// Each fixture is decoded whole, then once per row set. Bounds must match the full decode exactly,
// and each requested row must equal the full decode's row byte for byte. A row is b.w × 4 channels
// × 2 bytes.
TEST(ImageDecode, PartialDecodeRowsEqualFullDecode) {
  for (const auto& f : decodableFixtures()) {
    SCOPED_TRACE(f.name);
    fd::Picture full;
    ASSERT_TRUE(decode(f.file, fd::allRows, full));
    const fd::Bounds b = full.bounds;
    for (const auto& rows : subsets(b)) {
      fd::Picture part;
      ASSERT_TRUE(decode(f.file, rowsAt(rows), part));
      EXPECT_EQ(part.bounds.minX, b.minX);
      EXPECT_EQ(part.bounds.minY, b.minY);
      EXPECT_EQ(part.bounds.w, b.w);
      EXPECT_EQ(part.bounds.h, b.h);
      for (int64_t y : rows) {
        ASSERT_TRUE(part.hasRow(y));
        ASSERT_EQ(std::memcmp(part.pixel(b.minX, y), full.pixel(b.minX, y), size_t(b.w) * 8), 0) << "row " << y;
      }
      // A row that was not asked for must not be reported present. The third set asks for t but
      // not t + 1, its neighbour.
      EXPECT_FALSE(part.hasRow(b.minY + 1) && std::find(rows.begin(), rows.end(), b.minY + 1) == rows.end());
    }
  }
}

// Decodes quality-98 files in 4:4:4, CMYK and grey, and requires every alpha to be opaque. The
// mean error per channel, measured in 8-bit steps against the source, must stay under 4.
TEST(ImageDecode, JpegColoursFollowTheSource) {
  auto src = fdtest::patternImage(64, 48, 5);
  for (auto opt : {fdtest::JpegOptions{.quality = 98, .chroma = Chroma::s444}, fdtest::JpegOptions{.quality = 98, .cmyk = true},
                   fdtest::JpegOptions{.quality = 98, .gray = true}}) {
    fd::Picture p;
    ASSERT_TRUE(decode(fdtest::makeJpeg(src, opt), fd::allRows, p));
    ASSERT_EQ(p.bounds.w, 64);
    ASSERT_EQ(p.bounds.h, 48);
    double err = 0;
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) {
        auto v = px(p, x, y);
        EXPECT_EQ(v[3], 65535);
        for (int c = 0; c < 3; ++c) {
          // For grey files, every decoded channel is compared with the source's second channel.
          int want = opt.gray ? src.at(x, y)[1] : src.at(x, y)[c];
          err += std::abs(v[size_t(c)] / 257.0 - want);
          EXPECT_EQ(v[size_t(c)] % 257, 0);  // 8-bit values scaled by 257
        }
      }
    }
    EXPECT_LT(err / (64 * 48 * 3), 4.0);
  }
}

TEST(ImageDecode, PngColoursArePremultiplied) {
  // Two pixels per file: the values to decode, and the premultiplied 16-bit result.
  struct Case {
    const char* name;
    fdtest::PngOptions opt;
    std::vector<uint8_t> samples;
    std::array<uint16_t, 4> first, second;
  };
  auto host16 = [](std::initializer_list<uint16_t> v) {  // host order, as the encoder takes them
    std::vector<uint8_t> out(v.size() * 2);
    size_t i = 0;
    for (uint16_t s : v) std::memcpy(&out[2 * i++], &s, 2);
    return out;
  };
  // The expected values are premultiplied results. For rgba 8, red 200 scales to 51400 and alpha
  // 128 to 32896; 51400 × 32896 / 65535 ≈ 25800.8, expected as 25800. In grey 2-bit, byte
  // 0b01110000 holds pixels 01 and 11, which give 1 × 21845 and 3 × 21845 = 65535. A colour-key
  // match and a palette entry with alpha 0 both give all zeros.
  Case cases[] = {
      {"rgba 8", {.bitDepth = 8, .colourType = 6}, {200, 100, 50, 128, 255, 255, 255, 0},
       {25800, 12900, 6450, 32896}, {0, 0, 0, 0}},
      {"rgba 16", {.bitDepth = 16, .colourType = 6}, host16({40000, 65535, 1, 30000, 1000, 2000, 3000, 65535}),
       {18310, 30000, 0, 30000}, {1000, 2000, 3000, 65535}},
      {"grey + alpha 8", {.bitDepth = 8, .colourType = 4}, {100, 255, 100, 51}, {25700, 25700, 25700, 65535},
       {5140, 5140, 5140, 13107}},
      {"rgb colour key", {.bitDepth = 8, .colourType = 2, .colourKey = std::array<uint16_t, 3>{10, 20, 30}},
       {10, 20, 30, 10, 20, 31}, {0, 0, 0, 0}, {2570, 5140, 7967, 65535}},
      {"grey 16 colour key", {.bitDepth = 16, .colourType = 0, .colourKey = std::array<uint16_t, 3>{777, 0, 0}},
       host16({777, 778}), {0, 0, 0, 0}, {778, 778, 778, 65535}},
      {"palette + tRNS", {.bitDepth = 8, .colourType = 3, .palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, .paletteAlpha = {255, 0}},
       {1, 2}, {0, 0, 0, 0}, {0, 0, 65535, 65535}},
      {"grey 2-bit", {.bitDepth = 2, .colourType = 0}, {0b01110000}, {21845, 21845, 21845, 65535},
       {65535, 65535, 65535, 65535}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fd::Picture p;
    // Each case is a 2×1 PNG, so first and second are the whole image.
    ASSERT_TRUE(decode(fdtest::makePng(2, 1, c.samples, c.opt), fd::allRows, p));
    EXPECT_EQ(px(p, 0, 0), c.first);
    EXPECT_EQ(px(p, 1, 0), c.second);
  }
}

// The bounds are the frame's own rectangle at (3, 4), not the 20×30 screen. Index 2 is transparent
// and so gives all zeros. Other indices take their local palette colour scaled by 257, fully
// opaque.
TEST(ImageDecode, GifFirstFrameWithinItsRectangle) {
  fdtest::GifOptions o{.screenW = 20, .screenH = 30, .left = 3, .top = 4, .w = 10, .h = 13, .interlaced = true,
                       .localPalette = true, .transparent = 2};
  o.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {255, 255, 255}};
  auto idx = stripes(10, 13, 4);
  fd::Picture p;
  ASSERT_TRUE(decode(fdtest::makeGif(o, idx), fd::allRows, p));
  EXPECT_EQ(p.bounds.minX, 3);
  EXPECT_EQ(p.bounds.minY, 4);
  EXPECT_EQ(p.bounds.w, 10);
  EXPECT_EQ(p.bounds.h, 13);
  for (int y = 0; y < 13; ++y) {
    for (int x = 0; x < 10; ++x) {
      int i = idx[size_t(y) * 10 + size_t(x)];
      std::array<uint16_t, 4> want{0, 0, 0, 0};
      if (i != 2) want = {uint16_t(o.palette[size_t(i)][0] * 257), uint16_t(o.palette[size_t(i)][1] * 257),
                          uint16_t(o.palette[size_t(i)][2] * 257), 65535};
      ASSERT_EQ(px(p, 3 + x, 4 + y), want) << x << "," << y;
    }
  }
}

// A GIF whose 4-entry global table is cut to 2 entries in the file, so that the frame's
// indices 2 and 3 fall outside the table.
std::string gifWithShortTable(int transparent) {
  fdtest::GifOptions o{.screenW = 4, .screenH = 2, .w = 4, .h = 2, .transparent = transparent};
  o.palette = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}};
  std::string gif = fdtest::makeGif(o, {0, 1, 2, 3, 3, 2, 1, 0});
  // Byte 10 is the screen descriptor's packed field, whose low three bits set the global table
  // size.
  gif[10] = char((gif[10] & ~7) | 0);  // table size 2^(0+1)
  // The global table starts at byte 13. The first two entries (6 bytes) are kept and entries 2 and
  // 3 are removed, leaving the frame's indices 2 and 3 past the table.
  gif.erase(13 + 6, 6);
  return gif;
}

TEST(ImageDecode, GifRefusals) {
  fd::Picture p;
  // With no transparent index, the out-of-table indices make the decode fail.
  EXPECT_FALSE(decode(gifWithShortTable(-1), fd::allRows, p)) << "index outside the palette";
  // A transparent index beyond the table widens it with transparent entries.
  ASSERT_TRUE(decode(gifWithShortTable(3), fd::allRows, p));
  EXPECT_EQ(px(p, 2, 0), (std::array<uint16_t, 4>{0, 0, 0, 0}));
  // Index 1 keeps its colour {2,2,2}, scaled to 514, while index 2 reads as transparent.
  EXPECT_EQ(px(p, 1, 0), (std::array<uint16_t, 4>{514, 514, 514, 65535}));

  // A frame that reaches past the screen is no damage: it is taken at its own place.
  fdtest::GifOptions out{.screenW = 10, .screenH = 10, .left = 5, .top = 0, .w = 8, .h = 4};
  out.palette = {{0, 0, 0}, {9, 9, 9}};
  // The 8-wide frame at x = 5 on a 10-wide screen ends at x = 13. The bounds keep that full width
  // instead of clipping to the screen.
  ASSERT_TRUE(decode(fdtest::makeGif(out, std::vector<uint8_t>(32, 1)), fd::allRows, p)) << "frame beyond the screen";
  EXPECT_EQ(p.bounds.minX + p.bounds.w, 13);
  // Palette colour 9 scaled by 257 is 2313.
  EXPECT_EQ(px(p, 12, 3), (std::array<uint16_t, 4>{2313, 2313, 2313, 65535}));
}

TEST(ImageDecode, JpegWorkIsBoundedByPassesOverTheBlocks) {
  fd::Picture p;
  // A few passes over every block cost no more than a photo's usual progression.
  EXPECT_TRUE(decode(fdtest::scanBombJpeg(256, 256, 8), fd::allRows, p));
  EXPECT_EQ(p.bounds.w, 256);
  // A thousand of them are refused, for a small picture as for a huge one.
  EXPECT_FALSE(decode(fdtest::scanBombJpeg(256, 256, 999), fd::allRows, p));
  EXPECT_FALSE(decode(fdtest::scanBombJpeg(4096, 4096, 999), fd::allRows, p));
  // Real progressive files of every kind pass.
  auto photo = fdtest::patternImage(320, 200, 4);
  for (auto opt : {fdtest::JpegOptions{.progressive = true, .chroma = Chroma::s444},
                   fdtest::JpegOptions{.progressive = true, .gray = true},
                   fdtest::JpegOptions{.progressive = true, .cmyk = true},
                   fdtest::JpegOptions{.progressive = true, .arithmetic = true}})
    EXPECT_TRUE(decode(fdtest::makeJpeg(photo, opt), fd::allRows, p));
}

TEST(ImageDecode, CancelEndsEveryDecoder) {
  fdtest::GifOptions g{.screenW = 40, .screenH = 40, .w = 40, .h = 40};
  g.palette = {{0, 0, 0}, {1, 1, 1}};
  const std::string files[] = {
      fdtest::makeJpeg(fdtest::patternImage(64, 64, 1)),
      fdtest::makeJpeg(fdtest::patternImage(64, 64, 1), {.progressive = true}),
      fdtest::makePng(61, 83, rgbaSamples(61, 83, false), {.bitDepth = 8, .colourType = 6}),
      fdtest::makeGif(g, stripes(40, 40, 2)),
  };
  // One flag is shared by all four decoders. Each file must decode with it at 0 and fail once it
  // is 1. Resetting it after each file lets the next decoder start clear.
  std::atomic<int32_t> cancel{0};
  for (const auto& f : files) {
    fd::Picture p;
    EXPECT_TRUE(fd::decodePicture(bytes(f), f.size(), fd::allRows, p, &cancel));
    cancel = 1;
    EXPECT_FALSE(fd::decodePicture(bytes(f), f.size(), fd::allRows, p, &cancel));
    cancel = 0;
  }
}

// The same bytes decode alike whatever this thread decoded before: a JPEG without Huffman
// tables gets the standard ones, and one without quantisation tables is damaged.
TEST(ImageDecode, JpegTablesNeverComeFromTheFileBefore) {
  // before is encoded with optimized Huffman tables at quality 30, so its tables differ from
  // jpeg's. Decoding it just before each stripped file would expose any tables carried over.
  const std::string before = fdtest::makeJpeg(fdtest::patternImage(96, 64, 1), {.quality = 30, .optimized = true});
  const std::string jpeg = fdtest::makeJpeg(fdtest::patternImage(96, 64, 2));  // standard Huffman tables
  fd::Picture want, got, other;
  ASSERT_TRUE(decode(jpeg, fd::allRows, want));

  ASSERT_TRUE(decode(before, fd::allRows, other));
  // 0xC4 is the JPEG Huffman-table marker. Without those segments, the pixels must match the
  // decode that had them.
  ASSERT_TRUE(decode(fdtest::withoutJpegSegments(jpeg, 0xC4), fd::allRows, got));
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) ASSERT_EQ(px(got, x, y), px(want, x, y)) << x << "," << y;

  ASSERT_TRUE(decode(before, fd::allRows, other));
  // 0xDB is the quantisation-table marker. A file without one must fail even right after a file
  // that had such tables.
  EXPECT_FALSE(decode(fdtest::withoutJpegSegments(jpeg, 0xDB), fd::allRows, got));
}

TEST(ImageDecode, DamagedFilesFail) {
  auto jpeg = fdtest::makeJpeg(fdtest::patternImage(160, 480, 9));
  auto png = fdtest::makePng(61, 83, rgbaSamples(61, 83, false), {.bitDepth = 8, .colourType = 6});
  std::string corrupt = jpeg;
  // Sixty-four 0xFF bytes are written into the middle of the coded data.
  for (size_t i = jpeg.size() / 2; i < jpeg.size() / 2 + 64; ++i) corrupt[i] = char(0xFF);
  fdtest::GifOptions g{.screenW = 30, .screenH = 30, .w = 30, .h = 30};
  g.palette = {{0, 0, 0}, {1, 1, 1}};
  auto gif = fdtest::makeGif(g, stripes(30, 30, 2));
  std::string hostileWidth = png;
  // The four width bytes become 7F FF FF FF, which is 2^31 − 1.
  for (size_t i = 0; i < 4; ++i) hostileWidth = fdtest::patchPngHeader(hostileWidth, i, i == 0 ? 0x7F : 0xFF);
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"jpeg cut in half", jpeg.substr(0, jpeg.size() / 2)},
      // Cut below the rows the hash reads: the decode still runs to the last row and fails.
      {"jpeg cut near the end", jpeg.substr(0, jpeg.size() - 40)},
      {"jpeg markers in the data", corrupt},
      {"jpeg header only", jpeg.substr(0, jpeg.find("\xFF\xDA"))},
      {"png cut", png.substr(0, png.size() - 30)},
      {"png claiming width 2^31-1", hostileWidth},
      {"gif cut", gif.substr(0, gif.size() - 8)},
      {"garbage", std::string(500, 'x')},
      {"nothing", ""},
  };
  // The step is h / 9 + 1, so about ten rows are picked. For the 480-row JPEG that is every 54th
  // row.
  auto sparse = [](const fd::Bounds& b) {
    std::vector<int64_t> rows;
    for (int64_t y = b.minY; y < b.minY + b.h; y += b.h / 9 + 1) rows.push_back(y);
    return rows;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fd::Picture p;
    EXPECT_FALSE(decode(c.data, fd::allRows, p));
    // Each damaged file must fail both with every row and with only a few requested.
    EXPECT_FALSE(decode(c.data, sparse, p));
  }
  // The decoder state left by failures does not spoil the next file on this thread.
  fd::Picture p;
  // Decoding the intact JPEG right after all the failures must succeed.
  EXPECT_TRUE(decode(jpeg, fd::allRows, p));
}

TEST(ImageEncode, JpegStreamsToTheSink) {
  const int w = 640, h = 480;
  auto src = fdtest::patternImage(w, h, 3);
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    std::memcpy(&rgba[4 * i], &src.px[3 * i], 3);
    rgba[4 * i + 3] = 0;  // alpha is ignored
  }
  std::string out;
  int calls = 0;
  ASSERT_TRUE(fd::encodeJpeg(rgba.data(), w, h, 78, [&](const uint8_t* d, size_t n) {
    out.append(reinterpret_cast<const char*>(d), n);
    ++calls;
    return true;
  }));
  // More than one call shows the output reaches the sink in pieces rather than as one buffer.
  EXPECT_GT(calls, 1);
  EXPECT_EQ(out.find("\xFF\xC2"), std::string::npos) << "baseline, not progressive";
  fd::Picture p;
  ASSERT_TRUE(decode(out, fd::allRows, p));
  EXPECT_EQ(p.bounds.w, w);
  EXPECT_EQ(p.bounds.h, h);
  double err = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) err += std::abs(p.pixel(x, y)[c] / 257.0 - src.at(x, y)[c]);
  // Decoding the output back must keep the mean error per channel under 8 steps at quality 78.
  EXPECT_LT(err / (w * h * 3), 8.0);

  // A sink that gives up ends the encoding at once.
  calls = 0;
  // The comma expression counts the call and then returns false. Exactly one call shows that
  // encoding stops at the first refusal.
  EXPECT_FALSE(fd::encodeJpeg(rgba.data(), w, h, 78, [&](const uint8_t*, size_t) { return ++calls, false; }));
  EXPECT_EQ(calls, 1);
  // A width of 0 is refused.
  EXPECT_FALSE(fd::encodeJpeg(rgba.data(), 0, h, 78, [](const uint8_t*, size_t) { return true; }));
}

}  // namespace

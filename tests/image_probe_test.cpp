// Format recognition and header probes.
#include <gtest/gtest.h>

#include <string>

#include "image/codec.h"
#include "support/hostile_files.h"
#include "support/image_files.h"

namespace {

using fd::ImageFormat;
using fd::ProbeStatus;

// Reinterprets the string's storage as bytes for the codec calls; the pointer is only valid while
// `s` lives and unchanged, so it is always passed with `s.size()` from the same string.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// `complete` tells `probeImage` whether the buffer is the whole file: a header cut short yields
// NeedMore when more may come and Failed when it is complete.
fd::Probe probe(const std::string& s, bool complete = true) { return fd::probeImage(bytes(s), s.size(), complete); }

// Builds a GIF with the given logical screen around a 3x2 frame at (1,2); the six zero bytes are
// one palette index per frame pixel.
std::string sampleGif(int screenW, int screenH, int paletteSize) {
  fdtest::GifOptions o;
  o.screenW = screenW, o.screenH = screenH;
  o.left = 1, o.top = 2, o.w = 3, o.h = 2;
  // The colour table holds `paletteSize` identical entries of three bytes each, so 256 entries
  // give the 768 bytes counted in the header-length test.
  o.palette.assign(size_t(paletteSize), {1, 2, 3});
  return fdtest::makeGif(o, std::vector<uint8_t>(6, 0));
}

// Three samples per pixel, all 7; the sizes are multiplied as `size_t` so large images cannot
// overflow `int`.
std::string samplePng(int w, int h) {
  fdtest::PngOptions o;
  return fdtest::makePng(w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 3, 7), o);
}

// Each signature is checked both whole and with its last byte changed or cut off; only the exact
// leading bytes count, and empty input is Unknown.
TEST(ImageSniff, RecognisesLeadingBytesOnly) {
  struct Case {
    std::string data;
    ImageFormat want;
  } cases[] = {
      {std::string("\xFF\xD8\xFF\xE0", 4), ImageFormat::Jpeg},
      {std::string("\xFF\xD8", 2), ImageFormat::Jpeg},
      {std::string("\x89PNG\r\n\x1A\n", 8), ImageFormat::Png},
      {std::string("\x89PNG\r\n\x1A", 7), ImageFormat::Unknown},
      {"GIF87a", ImageFormat::Gif},
      {"GIF89a", ImageFormat::Gif},
      {"GIF89b", ImageFormat::Unknown},
      {"GIF9", ImageFormat::Unknown},
      {"BM6\x01", ImageFormat::Bmp},
      {"B", ImageFormat::Unknown},
      {std::string("RIFF\0\0\0\0WEBP", 12), ImageFormat::Webp},
      {std::string("RIFF\0\0\0\0WAVE", 12), ImageFormat::Unknown},
      {std::string("II*\0", 4), ImageFormat::Tiff},
      {std::string("MM\0*", 4), ImageFormat::Tiff},
      {std::string("II\0*", 4), ImageFormat::Unknown},
      {std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1", 20), ImageFormat::Heif},
      {std::string("\0\0\0\x18" "ftypmp42\0\0\0\0avif", 20), ImageFormat::Heif},
      {std::string("\0\0\0\x18" "ftypmp42\0\0\0\0isom", 20), ImageFormat::Unknown},
      {"", ImageFormat::Unknown},
  };
  // The trace prints the case's bytes, so a failing expectation names its input.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.data));
    EXPECT_EQ(fd::sniffFormat(bytes(c.data), c.data.size()), c.want);
  }
}

TEST(ImageProbe, SizesFromEachFormat) {
  auto jpeg = fdtest::makeJpeg(fdtest::patternImage(37, 23, 1));
  auto p = probe(jpeg);
  EXPECT_EQ(p.status, ProbeStatus::Ok);
  EXPECT_EQ(p.w, 37);
  EXPECT_EQ(p.h, 23);

  // Width and height differ widely, so a swap of the two fields would be caught.
  p = probe(samplePng(5, 300));
  EXPECT_EQ(p.status, ProbeStatus::Ok);
  EXPECT_EQ(p.w, 5);
  EXPECT_EQ(p.h, 300);

  // A GIF reports its logical screen, not its first frame.
  p = probe(sampleGif(40, 30, 4));
  EXPECT_EQ(p.status, ProbeStatus::Ok);
  EXPECT_EQ(p.w, 40);
  EXPECT_EQ(p.h, 30);
}

// Every prefix that ends inside the header asks for more, or fails when it is the whole file.
TEST(ImageProbe, ShortHeadersNeedMoreOrFail) {
  auto jpeg = fdtest::makeJpeg(fdtest::patternImage(16, 16, 2));
  auto png = samplePng(3, 3);
  // A GIF's size is trusted once its colour table (768 bytes here), the first frame's
  // descriptor and the LZW code size that starts its data have been read.
  auto gif = sampleGif(9, 9, 256);
  // Where each header ends: JPEG after the frame header's size fields, found by search.
  size_t sof = jpeg.find("\xFF\xC0");
  // Without this check `npos + 9` would wrap to 8 and the loop would test the wrong prefixes.
  ASSERT_NE(sof, std::string::npos);
  struct Case {
    const char* name;
    const std::string& file;
    size_t headerEnd;
  } cases[] = {{"jpeg", jpeg, sof + 9}, {"png", png, 33}, {"gif", gif, 13 + 768 + 10 + 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Covers every strict prefix, the empty one included.
    for (size_t n = 0; n < c.headerEnd; ++n) {
      std::string part = c.file.substr(0, n);
      // ASSERT stops at the first bad length, and the streamed `n` names it.
      ASSERT_EQ(probe(part, false).status, ProbeStatus::NeedMore) << n;
      ASSERT_EQ(probe(part, true).status, ProbeStatus::Failed) << n;
    }
    // Exactly `headerEnd` bytes suffice, even when more are said to follow.
    EXPECT_EQ(probe(c.file.substr(0, c.headerEnd), false).status, ProbeStatus::Ok);
  }
}

TEST(ImageProbe, JpegFrameHeaderAfterLargeMetadata) {
  // 100 << 10 = 102400 bytes of metadata precede the frame header, so the 65536-byte prefix ends
  // inside it; only the whole file reaches the sizes.
  auto jpeg = fdtest::makeJpeg(fdtest::patternImage(64, 48, 3), {.appBytes = 100 << 10});
  ASSERT_GT(jpeg.size(), size_t(100) << 10);
  EXPECT_EQ(probe(jpeg.substr(0, 64 << 10), false).status, ProbeStatus::NeedMore);
  EXPECT_EQ(probe(jpeg.substr(0, 64 << 10), true).status, ProbeStatus::Failed);
  auto p = probe(jpeg, false);
  EXPECT_EQ(p.status, ProbeStatus::Ok);
  EXPECT_EQ(p.w, 64);
  EXPECT_EQ(p.h, 48);
}

TEST(ImageProbe, DamagedHeadersFail) {
  auto png = samplePng(4, 4);
  std::string badCrc = png;
  // Offset 30 lies inside the header chunk's CRC (bytes 29 to 32), so one flipped bit leaves the
  // fields intact but the checksum wrong.
  badCrc[30] = char(badCrc[30] ^ 1);
  std::string jpeg = fdtest::makeJpeg(fdtest::patternImage(16, 16, 4));
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"png crc", badCrc},
      {"png zero width", fdtest::patchPngHeader(png, 3, 0)},
      {"png width above 2^31-1", fdtest::patchPngHeader(png, 0, 0x80)},
      {"png bit depth 3", fdtest::patchPngHeader(png, 8, 3)},
      {"png rgb at 4 bits", fdtest::patchPngHeader(png, 8, 4)},
      {"png colour type 5", fdtest::patchPngHeader(png, 9, 5)},
      {"png interlace 2", fdtest::patchPngHeader(png, 12, 2)},
      {"jpeg end before frame", std::string("\xFF\xD8\xFF\xD9", 4)},
      {"jpeg scan before frame", std::string("\xFF\xD8\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 12)},
      {"jpeg segment length 1", std::string("\xFF\xD8\xFF\xE1\x00\x01", 6) + std::string(64, '\0')},
      {"jpeg zero height", std::string("\xFF\xD8\xFF\xC0\x00\x0B\x08\x00\x00\x00\x10\x01\x01\x11\x00", 15)},
      {"garbage", "not a picture at all, just text"},
  };
  // Every damaged case is probed as a complete file, so NeedMore is never acceptable here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(probe(c.data).status, ProbeStatus::Failed);
  }
  // Sanity of the fixtures: the unmodified files probe fine.
  EXPECT_EQ(probe(fdtest::patchPngHeader(png, 12, 0)).status, ProbeStatus::Ok);
  EXPECT_EQ(probe(jpeg).status, ProbeStatus::Ok);
}

// The probe fails exactly where the decoder finds the header damaged, and a header that
// the probe accepts decodes, with the frame at its own place.
TEST(ImageProbe, GifProbeAndDecoderAgree) {
  // Offsets follow from the layout: 13 header bytes + 4 palette entries × 3 = 25 for the
  // descriptor, then 25 + 10 = 35.
  const std::string gif = sampleGif(40, 30, 4);  // frame descriptor at 25, LZW code size at 35
  // Copies `gif` and overwrites `bytes.size()` bytes at `at`, keeping the length; the parameter
  // hides the file-level `bytes` inside the lambda.
  auto patched = [&](size_t at, std::string bytes) { return std::string(gif).replace(at, bytes.size(), bytes); };
  fdtest::GifOptions outside;
  // The frame overruns the 20x10 screen on both axes: 15 + 16 = 31 across and 4 + 16 = 20 down.
  outside.screenW = 20, outside.screenH = 10, outside.left = 15, outside.top = 4, outside.w = 16, outside.h = 16;
  outside.palette = {{0, 0, 0}, {255, 255, 255}};
  outside.frames = 2;
  std::vector<uint8_t> checks(256);
  // `(i + i / 16) % 2` flips the starting colour on each 16-pixel row, giving a checkerboard of
  // the two palette entries over 256 indices.
  for (size_t i = 0; i < checks.size(); ++i) checks[i] = uint8_t((i + i / 16) % 2);
  const std::string outsideGif = fdtest::makeGif(outside, checks);
  struct Case {
    const char* name;
    std::string data;
    bool ok;
  } cases[] = {
      {"sound", gif, true},
      {"a frame reaching past the screen", outsideGif, true},
      {"a huge screen around a small frame", patched(6, std::string("\xFF\xFF\xFF\xFF", 4)), true},
      {"noise after the signature", fdtest::gifNoise(600, 7), false},
      {"the trailer before any frame", gif.substr(0, 25) + ";", false},
      {"junk where a block starts", patched(25, "x"), false},
      {"an extension cut short", gif.substr(0, 25) + std::string("!\xF9\x04\x00", 4), false},
      {"a screen without width", patched(6, std::string("\0\0", 2)), false},
      {"a frame without height", patched(32, std::string("\0\0", 2)), false},
      {"no colour table at all", gif.substr(0, 10) + char(gif[10] & 0x7F) + gif.substr(11, 2) + gif.substr(25), false},
      {"LZW code size 9", patched(35, "\x09"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The probe and the full decode must both agree with `ok`, so they accept and reject the same
    // headers.
    const fd::Probe p = probe(c.data);
    fd::Picture pic;
    EXPECT_EQ(p.status == ProbeStatus::Ok, c.ok);
    EXPECT_EQ(fd::decodePicture(bytes(c.data), c.data.size(), fd::allRows, pic), c.ok);
  }
  // The size reported is the screen's, whatever the frame's.
  EXPECT_EQ(probe(patched(6, std::string("\xFF\xFF\xFF\xFF", 4))).w, 65535);
  fd::Picture pic;
  // The decoded bounds keep the frame's own offset and size instead of clipping them to the
  // screen.
  ASSERT_TRUE(fd::decodePicture(bytes(outsideGif), outsideGif.size(), fd::allRows, pic));
  EXPECT_EQ(pic.bounds.minX, 15);
  EXPECT_EQ(pic.bounds.minY, 4);
  EXPECT_EQ(pic.bounds.w, 16);
  EXPECT_EQ(pic.bounds.h, 16);
}

}  // namespace

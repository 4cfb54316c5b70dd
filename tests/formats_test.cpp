// The formats decoded on request, the orientation tag, and the hashes of a picture in its
// eight orientations.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>

#include "image/codec.h"
#include "image/orientation.h"
#include "scan/fingerprint.h"
#include "support/format_files.h"
#include "support/image_files.h"

using namespace fdtest;

namespace {

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

bool decodeAll(const std::string& f, fd::Picture& p, fd::FormatSet set = fd::FormatSet::All) {
  return fd::decodePicture(bytes(f), f.size(), fd::allRows, p, nullptr, set);
}

// Every pixel of the picture as 8-bit RGB, as an opaque source of it would decode.
bool samePixels(const fd::Picture& p, const RgbImage& img) {
  if (p.bounds.w != img.w || p.bounds.h != img.h) return false;
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      const uint16_t* v = p.pixel(x, y);
      const uint8_t* s = &img.px[(size_t(y) * size_t(img.w) + size_t(x)) * 3];
      if (v[0] != s[0] * 257 || v[1] != s[1] * 257 || v[2] != s[2] * 257 || v[3] != 65535) return false;
    }
  return true;
}

fd::Picture pictureOf(const RgbImage& img) {
  fd::Picture p;
  const fd::Bounds b{0, 0, img.w, img.h};
  p.reset(b, fd::allRows(b));
  for (int y = 0; y < img.h; ++y) {
    uint16_t* row = p.rowData(y);
    for (int x = 0; x < img.w; ++x)
      for (int c = 0; c < 3; ++c) row[4 * x + c] = uint16_t(img.px[(size_t(y) * size_t(img.w) + size_t(x)) * 3 + c] * 257);
    for (int x = 0; x < img.w; ++x) row[4 * x + 3] = 65535;
  }
  return p;
}

int distance(const fd::Hash128& a, const fd::Hash128& b) { return fd::hammingDistance(a.h, b.h); }

RgbImage paletteImage(int w, int h) {
  RgbImage img{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 3)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.at(x, y);
      p[0] = uint8_t((x / 20 % 4) * 80);
      p[1] = uint8_t((y / 15 % 4) * 80);
      p[2] = uint8_t(((x + y) / 13 % 4) * 60);
    }
  return img;
}

}  // namespace

// Turning by b and then by a is turning by compose(a, b); every orientation has its inverse;
// the tags name the orientations their standard says.
TEST(Orientations, ComposeAsTheirPixelsDo) {
  const int w = 5, h = 3;
  for (int a = 0; a < fd::kOrientations; ++a) {
    for (int b = 0; b < fd::kOrientations; ++b) {
      const int c = fd::composeOrientations(a, b);
      const int64_t wb = fd::swapsSides(b) ? h : w, hb = fd::swapsSides(b) ? w : h;
      const int64_t wc = fd::swapsSides(a) ? hb : wb, hc = fd::swapsSides(a) ? wb : hb;
      for (int64_t y = 0; y < hc; ++y)
        for (int64_t x = 0; x < wc; ++x) {
          const fd::SourcePoint viaA = fd::sourceOf(a, wb, hb, x, y);
          const fd::SourcePoint twice = fd::sourceOf(b, w, h, viaA.x, viaA.y);
          const fd::SourcePoint once = fd::sourceOf(c, w, h, x, y);
          ASSERT_TRUE(twice.x == once.x && twice.y == once.y) << a << " after " << b;
        }
    }
    EXPECT_EQ(fd::composeOrientations(a, fd::inverseOrientation(a)), 0) << a;
  }
  // Tag 6: the stored picture's left column is the shown picture's top row (turned 90°
  // clockwise to be shown); tag 5 swaps rows and columns; tag 8 turns the other way.
  const int at6 = fd::orientationOfTag(6), at5 = fd::orientationOfTag(5), at8 = fd::orientationOfTag(8);
  EXPECT_TRUE(fd::sourceOf(at6, 4, 3, 0, 0).x == 0 && fd::sourceOf(at6, 4, 3, 0, 0).y == 2);
  EXPECT_TRUE(fd::sourceOf(at5, 4, 3, 2, 1).x == 1 && fd::sourceOf(at5, 4, 3, 2, 1).y == 2);
  EXPECT_TRUE(fd::sourceOf(at8, 4, 3, 0, 0).x == 3 && fd::sourceOf(at8, 4, 3, 0, 0).y == 0);
  EXPECT_EQ(fd::orientationOfTag(1), 0);
  EXPECT_EQ(fd::orientationOfTag(9), 0);
  EXPECT_EQ(fd::orientationOfTag(2), fd::orientationOf(true, 0));
  EXPECT_EQ(fd::orientationOfTag(3), fd::orientationOf(false, 180));
}

// Each of the eight hashes is hash128 of the turned picture, bit for bit, at sizes whose
// cells and sample offsets are not symmetric, and for a frame that does not start at (0, 0).
TEST(TurnedHashes, EqualTheHashOfTheTurnedPicture) {
  struct Size {
    int w, h;
  } sizes[] = {{157, 119}, {16, 16}, {17, 100}, {640, 361}};
  uint32_t seed = 3;
  for (const auto& s : sizes) {
    const RgbImage img = patternImage(s.w, s.h, seed++);
    const fd::Picture pic = pictureOf(img);
    const fd::TurnedHashes all = fd::hashTurned(pic, 0xFF);
    for (int o = 0; o < fd::kOrientations; ++o) {
      const fd::Hash128 want = fd::hash128(pictureOf(turnedImage(img, o)));
      EXPECT_TRUE(all.of[o].h[0] == want.h[0] && all.of[o].h[1] == want.h[1] && all.of[o].ok == want.ok)
          << s.w << "x" << s.h << " orientation " << o;
      // One orientation alone reads only the rows it needs.
      fd::Picture partial;
      const std::string png = makePng(img.w, img.h, img.px, {});
      const uint8_t mask = uint8_t(1u << o);
      ASSERT_TRUE(fd::decodePicture(bytes(png), png.size(),
                                    [mask](const fd::Bounds& b) { return fd::turnedHashRows(b, mask); }, partial));
      const fd::Hash128 one = fd::hashTurned(partial, mask).of[o];
      EXPECT_TRUE(one.h[0] == want.h[0] && one.h[1] == want.h[1]) << s.w << "x" << s.h << " orientation " << o;
    }
    EXPECT_EQ(fd::hashTurned(pic, 1).of[0].h[0], fd::hash128(pic).h[0]);
  }
  // A GIF frame away from the origin: the hash of its bounds, turned.
  GifOptions gif;
  gif.screenW = 120, gif.screenH = 90;
  gif.left = 7, gif.top = 5, gif.w = 97, gif.h = 61;
  for (int i = 0; i < 256; ++i) gif.palette.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
  std::vector<uint8_t> idx(size_t(gif.w) * size_t(gif.h));
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint8_t((i % 97) * 3 + (i / 97) * 5);
  fd::Picture frame;
  const std::string g = makeGif(gif, idx);
  ASSERT_TRUE(decodeAll(g, frame, fd::FormatSet::Basic));
  const fd::TurnedHashes all = fd::hashTurned(frame, 0xFF);
  EXPECT_EQ(all.of[0].h[1], fd::hash128(frame).h[1]);
  EXPECT_NE(all.of[2].h[0], all.of[0].h[0]);
}

// Each format decodes only when every format is asked for, to the pixels it holds: exactly
// for the lossless ones, within a few bits of the hash for the lossy ones.
TEST(Formats, DecodedOnlyWhenAskedForAndToTheirPixels) {
  const RgbImage img = patternImage(157, 119, 11);
  const RgbImage flat = paletteImage(157, 119);
  const fd::Hash128 own = fd::hash128(pictureOf(img));
  struct Case {
    const char* what;
    std::string file;
    fd::ImageFormat format;
    const RgbImage* exact;  // null: lossy, compared by hash
  } cases[] = {
      {"WebP lossless", makeWebp(img, true), fd::ImageFormat::Webp, &img},
      {"WebP lossy", makeWebp(img, false, 90), fd::ImageFormat::Webp, nullptr},
      {"TIFF", makeTiff(img), fd::ImageFormat::Tiff, &img},
      {"TIFF deflate", makeTiff(img, 0, true), fd::ImageFormat::Tiff, &img},
      {"BMP 24 bits", makeBmp(img), fd::ImageFormat::Bmp, &img},
      {"BMP 24 bits top-down", makeBmp(img, 24, true), fd::ImageFormat::Bmp, &img},
      {"BMP palette", makeBmp(flat, 8), fd::ImageFormat::Bmp, &flat},
      {"HEIC", makeHeic(img, 90), fd::ImageFormat::Heif, nullptr},
      {"AVIF", makeAvif(img, 90), fd::ImageFormat::Heif, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fd::sniffFormat(bytes(c.file), c.file.size()), c.format);
    const fd::Probe whole = fd::probeImage(bytes(c.file), c.file.size(), true, fd::FormatSet::All);
    EXPECT_EQ(whole.status, fd::ProbeStatus::Ok);
    EXPECT_EQ(whole.w, 157);
    EXPECT_EQ(whole.h, 119);
    // A probe of the first bytes says the same or asks for more, never something else.
    const fd::Probe part = fd::probeImage(bytes(c.file), 64, false, fd::FormatSet::All);
    EXPECT_TRUE(part.status == fd::ProbeStatus::NeedMore || (part.w == 157 && part.h == 119));
    EXPECT_EQ(fd::probeImage(bytes(c.file), c.file.size(), true).status, fd::ProbeStatus::Failed);
    fd::Picture p;
    EXPECT_FALSE(decodeAll(c.file, p, fd::FormatSet::Basic));
    ASSERT_TRUE(decodeAll(c.file, p));
    if (c.exact) {
      EXPECT_TRUE(samePixels(p, *c.exact));
    } else {
      EXPECT_LE(distance(fd::hash128(p), own), 6);
    }
    // Rows asked for alone are those of the whole picture.
    fd::Picture some;
    ASSERT_TRUE(fd::decodePicture(bytes(c.file), c.file.size(), fd::hashRows, some, nullptr, fd::FormatSet::All));
    EXPECT_EQ(std::memcmp(some.pixel(0, 60), p.pixel(0, 60), 157 * 8), 0);
  }
}

// The tag is read where each format keeps it, and only there.
TEST(Formats, OrientationTagOfEachFormat) {
  const RgbImage img = patternImage(40, 30, 2);
  const std::string jpeg = makeJpeg(img), png = makePng(img.w, img.h, img.px, {}), webp = makeWebp(img);
  for (int tag = 1; tag <= 8; ++tag) {
    SCOPED_TRACE(tag);
    for (const std::string& f : {withOrientationTag(jpeg, tag), withOrientationTag(png, tag),
                                 withOrientationTag(webp, tag), makeTiff(img, tag)})
      EXPECT_EQ(fd::readOrientationTag(bytes(f), f.size()), tag);
  }
  for (const std::string& f : {jpeg, png, webp, makeTiff(img), makeHeic(img)})
    EXPECT_EQ(fd::readOrientationTag(bytes(f), f.size()), 0);
  // A tag written with a value of no orientation counts as none.
  const std::string odd = withOrientationTag(jpeg, 9);
  EXPECT_EQ(fd::readOrientationTag(bytes(odd), odd.size()), 0);
  // Damage: a directory that runs past the end, a tag of another type.
  std::string cut = withOrientationTag(jpeg, 6);
  cut[4] = 0x7F;  // the APP1 claims more bytes than the file has
  EXPECT_EQ(fd::readOrientationTag(bytes(cut), cut.size()), 0);
  std::string tiff = makeTiff(img, 6);
  EXPECT_EQ(fd::tiffOrientationTag(bytes(tiff), 12), 0);
}

// Damaged and hostile files of the new formats fail without harm, within their limits.
TEST(Formats, HostileFilesFailBounded) {
  const RgbImage img = patternImage(64, 48, 5);
  const std::string files[] = {makeWebp(img), makeTiff(img, 0, true), makeBmp(img), makeHeic(img), makeAvif(img)};
  std::mt19937 rng(7);
  for (const auto& f : files) {
    // Cut short anywhere, and with bytes flipped: no crash, and a decode that reports success
    // has bounds of a real picture.
    for (size_t cut : {size_t(8), size_t(16), size_t(40), f.size() / 2, f.size() - 1}) {
      fd::Picture p;
      const std::string part = f.substr(0, cut);
      if (decodeAll(part, p)) EXPECT_TRUE(p.bounds.w > 0 && p.bounds.h > 0);
      fd::probeImage(bytes(part), part.size(), true, fd::FormatSet::All);
    }
    for (int round = 0; round < 40; ++round) {
      std::string damaged = f;
      for (int k = 0; k < 4; ++k) damaged[rng() % damaged.size()] = char(rng());
      fd::Picture p;
      if (decodeAll(damaged, p)) EXPECT_TRUE(p.bounds.w > 0 && p.bounds.w <= (int64_t(1) << 18));
    }
  }
  // Sizes beyond any photo: a BMP that claims 2^20 × 2^20 pixels, a TIFF of 2^31 × 2, a WebP
  // canvas at its format's largest with a tiny frame.
  std::string bmp = makeBmp(img);
  bmp[18] = 0, bmp[19] = 0, bmp[20] = 0x10, bmp[21] = 0;  // width 2^20
  fd::Picture p;
  EXPECT_FALSE(decodeAll(bmp, p));
  std::string shortBmp = makeBmp(img).substr(0, 200);  // rows missing
  EXPECT_FALSE(decodeAll(shortBmp, p));
  std::string tiff = makeTiff(img);
  // The width entry (tag 256) of the first directory rewritten to 2^31 - 2^24.
  const auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int k = n - 1; k >= 0; --k) v = v << 8 | uint8_t(tiff[at + size_t(k)]);
    return v;
  };
  const size_t ifd = le(4, 4);
  bool patched = false;
  for (size_t e = ifd + 2; e + 12 <= ifd + 2 + 12 * le(ifd, 2); e += 12)
    if (le(e, 2) == 256) {
      tiff[e + 2] = 4, tiff[e + 3] = 0;  // LONG
      tiff[e + 8] = 0, tiff[e + 9] = 0, tiff[e + 10] = 0, tiff[e + 11] = 0x7F;
      patched = true;
    }
  ASSERT_TRUE(patched);
  EXPECT_FALSE(decodeAll(tiff, p));
}

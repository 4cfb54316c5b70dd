// The perceptual hash and processItem.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "scan/fingerprint.h"
#include "support/image_files.h"
#include "support/tempdir.h"

namespace {

constexpr uint64_t kAll = ~uint64_t(0);

using Colour = std::function<uint16_t(int64_t x, int64_t y)>;  // grey level, 16-bit

fd::Picture greyPicture(fd::Bounds b, const Colour& grey) {
  fd::Picture p;
  p.reset(b, fd::allRows(b));
  for (int64_t y = b.minY; y < b.minY + b.h; ++y) {
    uint16_t* row = p.rowData(y);
    for (int64_t x = 0; x < b.w; ++x) {
      uint16_t v = grey(b.minX + x, y);
      row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = v;
      row[4 * x + 3] = 65535;
    }
  }
  return p;
}

// A 90 × 90 picture of uniform 10 × 10 cells with the given grey levels.
fd::Picture cellPicture(const std::array<std::array<uint16_t, 9>, 9>& cells) {
  return greyPicture({0, 0, 90, 90}, [&](int64_t x, int64_t y) { return cells[size_t(y / 10)][size_t(x / 10)]; });
}

int bitCount(const fd::Hash128& h) { return std::popcount(h.h[0]) + std::popcount(h.h[1]); }

TEST(Hash128, SampleOffsets) {
  auto at100 = fd::hashSampleOffsets(100);
  EXPECT_EQ(std::vector<int64_t>(at100.begin(), at100.begin() + 6), (std::vector<int64_t>{0, 2, 4, 6, 8, 10}));
  EXPECT_EQ(std::vector<int64_t>(at100.end() - 6, at100.end()), (std::vector<int64_t>{89, 91, 93, 95, 97, 99}));
  auto at16 = fd::hashSampleOffsets(16);
  EXPECT_EQ(std::vector<int64_t>(at16.begin(), at16.begin() + 6), (std::vector<int64_t>(6, 0)));
  EXPECT_EQ(std::vector<int64_t>(at16.end() - 6, at16.end()), (std::vector<int64_t>{14, 14, 14, 15, 15, 15}));

  auto rows = fd::hashRows({3, 7, 40, 16});
  ASSERT_EQ(rows.size(), 54u);
  for (size_t i = 0; i < 54; ++i) EXPECT_EQ(rows[i], 7 + at16[i]);
  EXPECT_TRUE(fd::hashRows({0, 0, 40, 15}).empty());
  EXPECT_TRUE(fd::hashRows({0, 0, 15, 40}).empty());
}

// Pixels off the sample grid are noise; a hash that read any of them would not come out as
// the clean left-to-right rise.
TEST(Hash128, ReadsOnlyTheSamplePositions) {
  auto xs = fd::hashSampleOffsets(100), ys = fd::hashSampleOffsets(16);
  auto onGrid = [&](int64_t x, int64_t y) {
    return std::find(xs.begin(), xs.end(), x - 5) != xs.end() && std::find(ys.begin(), ys.end(), y - 9) != ys.end();
  };
  uint32_t noise = 12345;
  auto pic = greyPicture({5, 9, 100, 16}, [&](int64_t x, int64_t y) {
    noise = noise * 1664525u + 1013904223u;
    return onGrid(x, y) ? uint16_t(x * 600) : uint16_t(noise >> 16);
  });
  auto h = fd::hash128(pic);
  EXPECT_EQ(h.h[0], kAll);
  EXPECT_EQ(h.h[1], 0u);
  EXPECT_TRUE(h.ok);
}

TEST(Hash128, GradientsAndFlatPictures) {
  struct Case {
    const char* name;
    fd::Bounds b;
    Colour grey;
    uint64_t h0, h1;
    bool ok;
  } cases[] = {
      {"rises to the right", {0, 0, 120, 80}, [](int64_t x, int64_t) { return uint16_t(x * 500); }, kAll, 0, true},
      {"rises downwards", {0, 0, 80, 120}, [](int64_t, int64_t y) { return uint16_t(y * 500); }, 0, kAll, true},
      {"rises both ways: all 128 bits", {0, 0, 100, 100}, [](int64_t x, int64_t y) { return uint16_t((x + y) * 300); },
       kAll, kAll, false},
      {"uniform", {0, 0, 100, 100}, [](int64_t, int64_t) { return uint16_t(40000); }, 0, 0, false},
      {"16 x 16 is hashed", {0, 0, 16, 16}, [](int64_t x, int64_t) { return uint16_t(x * 4000); }, kAll, 0, true},
      {"15 wide is not", {0, 0, 15, 1000}, [](int64_t x, int64_t) { return uint16_t(x * 4000); }, 0, 0, false},
      {"15 high is not", {0, 0, 1000, 15}, [](int64_t x, int64_t) { return uint16_t(x * 60); }, 0, 0, false},
      {"bounds off the origin", {7, 11, 50, 40}, [](int64_t x, int64_t) { return uint16_t((x - 7) * 1000); }, kAll, 0,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = fd::hash128(greyPicture(c.b, c.grey));
    EXPECT_EQ(h.h[0], c.h0);
    EXPECT_EQ(h.h[1], c.h1);
    EXPECT_EQ(h.ok, c.ok);
  }
}

TEST(Hash128, BrightnessWeightsAndStrictComparison) {
  // Pure red, green and blue cells of equal 16-bit value: green is brightest, then red.
  // Columns: blue, red, green, then equal greens (no bit), the rest black.
  fd::Picture p;
  fd::Bounds b{0, 0, 90, 90};
  p.reset(b, fd::allRows(b));
  for (int64_t y = 0; y < 90; ++y) {
    for (int64_t x = 0; x < 90; ++x) {
      uint16_t* v = p.rowData(y) + 4 * x;
      int col = int(x / 10);
      v[0] = v[1] = v[2] = 0;
      v[3] = 65535;
      if (col == 0) v[2] = 30000;
      if (col == 1) v[0] = 30000;
      if (col >= 2 && col <= 4) v[1] = 30000;
    }
  }
  auto h = fd::hash128(p);
  uint64_t row = 0b011;  // blue→red and red→green brighter; green→green equal; green→black darker
  uint64_t want = 0;
  for (int i = 0; i < 8; ++i) want |= row << (8 * i);
  EXPECT_EQ(h.h[0], want);
  EXPECT_EQ(h.h[1], 0u);
}

TEST(Hash128, FitnessBounds) {
  using Cells = std::array<std::array<uint16_t, 9>, 9>;
  // A bright cell alone inside dark ones sets 2 bits (from its left and upper neighbours);
  // in the bottom row only the upper one counts.
  auto islands = [](std::vector<std::pair<int, int>> at) {
    Cells c{};
    for (auto [i, j] : at) c[size_t(i)][size_t(j)] = 50000;
    return c;
  };
  // On a rising slope a brightest cell clears its own 2 bits; a black cell in the last
  // column clears 1 (its left neighbour's).
  auto slope = [](std::vector<std::pair<int, int>> peaks, std::vector<std::pair<int, int>> pits) {
    Cells c{};
    for (int i = 0; i < 9; ++i)
      for (int j = 0; j < 9; ++j) c[size_t(i)][size_t(j)] = uint16_t(1000 + 1000 * (i + j));
    for (auto [i, j] : peaks) c[size_t(i)][size_t(j)] = 65535;
    for (auto [i, j] : pits) c[size_t(i)][size_t(j)] = 0;
    return c;
  };
  struct Case {
    const char* name;
    Cells cells;
    int bits;
    bool ok;
  } cases[] = {
      {"11 bits", islands({{1, 1}, {1, 3}, {1, 5}, {1, 7}, {3, 1}, {8, 2}}), 11, false},
      {"12 bits", islands({{1, 1}, {1, 3}, {1, 5}, {1, 7}, {3, 1}, {3, 3}}), 12, true},
      {"116 bits", slope({{1, 1}, {1, 3}, {1, 5}, {3, 1}, {3, 3}, {3, 5}}, {}), 116, true},
      {"117 bits", slope({{1, 1}, {1, 3}, {1, 5}, {3, 1}, {3, 3}}, {{5, 8}}), 117, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = fd::hash128(cellPicture(c.cells));
    EXPECT_EQ(bitCount(h), c.bits);
    EXPECT_EQ(h.ok, c.ok);
  }
  // Where the bits of one island go: n = 8i + j, word 0 for its left neighbour's comparison,
  // word 1 for the upper neighbour's.
  auto h = fd::hash128(cellPicture(islands({{2, 5}})));
  EXPECT_EQ(h.h[0], uint64_t(1) << (8 * 2 + 4));
  EXPECT_EQ(h.h[1], uint64_t(1) << (8 * 1 + 5));
}

TEST(Hash128, HammingDistance) {
  uint64_t zero[2] = {0, 0}, all[2] = {kAll, kAll}, a[2] = {0xF0, 1}, b[2] = {0x0F, 1};
  EXPECT_EQ(fd::hammingDistance(zero, zero), 0);
  EXPECT_EQ(fd::hammingDistance(zero, all), 128);
  EXPECT_EQ(fd::hammingDistance(a, b), 8);
  EXPECT_EQ(fd::hammingDistance(a, zero), 5);
}

// ---- processItem ----

class ProcessItem : public testing::Test {
 protected:
  fdtest::TempDir dir;

  std::string put(const std::string& name, const std::string& bytes) {
    std::string path = (dir / name).string();
    fdtest::writeFile(path, bytes);
    return path;
  }
  static fd::Item run(const std::string& path, bool sha, bool hash) {
    fd::Item it;
    it.Path = path;
    fd::processItem(it, sha, hash);
    return it;
  }
  static uint64_t bytesReadBy(const std::string& path, bool sha, bool hash, fd::Item* out = nullptr) {
    uint64_t before = fd::fingerprintBytesRead();
    fd::Item it = run(path, sha, hash);
    if (out) *out = it;
    return fd::fingerprintBytesRead() - before;
  }
};

// The hash that a full decode of the bytes gives.
fd::Hash128 fullHash(const std::string& bytes) {
  fd::Picture p;
  EXPECT_TRUE(fd::decodePicture(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), fd::allRows, p));
  return fd::hash128(p);
}

// A PNG header claiming w × h pixels, padded to `size` bytes; never decodable.
std::string pngHeaderOnly(uint32_t w, uint32_t h, size_t size) {
  std::string png = fdtest::makePng(1, 1, {0, 0, 0}, {});
  for (int i = 0; i < 4; ++i) {
    png = fdtest::patchPngHeader(png, size_t(i), uint8_t(w >> (24 - 8 * i)));
    png = fdtest::patchPngHeader(png, 4 + size_t(i), uint8_t(h >> (24 - 8 * i)));
  }
  png.resize(size, '\0');
  return png;
}

TEST_F(ProcessItem, FieldsForEachOutcome) {
  const std::string photo = fdtest::makeJpeg(fdtest::patternImage(320, 240, 21));
  const std::string png = fdtest::makePng(64, 48, fdtest::patternImage(64, 48, 22).px, {});
  const fd::Hash128 photoHash = fullHash(photo), pngHash = fullHash(png);
  ASSERT_TRUE(photoHash.ok);
  ASSERT_TRUE(pngHash.ok);
  const std::string emptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  auto shaOf = [](const std::string& s) { return fd::sha256Hex(s.data(), s.size()); };

  struct Case {
    const char* name;
    std::string file, bytes;  // bytes empty and file "missing.jpg": no file at all
    bool sha, hash;
    std::string wantSha;
    int64_t w, h;
    fd::Hash128 want;
  } cases[] = {
      {"jpeg, both switches", "photo.jpg", photo, true, true, shaOf(photo), 320, 240, photoHash},
      {"jpeg, hash only", "photo.jpg", photo, false, true, "", 320, 240, photoHash},
      {"jpeg, SHA only: probed, not hashed", "photo.jpg", photo, true, false, shaOf(photo), 320, 240, {}},
      {"jpeg named .bmp: never probed", "photo.bmp", photo, true, true, shaOf(photo), 0, 0, {}},
      {"jpeg named .bmp, no SHA", "photo.bmp", photo, false, true, "", 0, 0, {}},
      {"png named .jpg", "pic.jpg", png, true, true, shaOf(png), 64, 48, pngHash},
      {"truncated jpeg: probed, decode fails", "cut.jpg", photo.substr(0, photo.size() / 2), true, true,
       shaOf(photo.substr(0, photo.size() / 2)), 320, 240, {}},
      {"garbage named .png", "noise.png", std::string(3000, 'x'), true, true, shaOf(std::string(3000, 'x')), 0, 0, {}},
      {"zero-byte gif", "empty.gif", "", true, true, emptySha, 0, 0, {}},
      {"missing file", "missing.jpg", "", true, true, "", 0, 0, {}},
      {"15 x 1000 png", "thin.png", fdtest::makePng(15, 1000, std::vector<uint8_t>(15 * 1000 * 3, 9), {}), false, true,
       "", 15, 1000, {}},
      {"uniform png: hashed, unfit", "flat.png", fdtest::makePng(64, 64, std::vector<uint8_t>(64 * 64 * 3, 99), {}),
       false, true, "", 64, 64, {}},
      {"above 150 MP: not decoded", "huge.png", pngHeaderOnly(15001, 10000, 2000), false, true, "", 15001, 10000, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.file == "missing.jpg" ? (dir / c.file).string() : put(c.file, c.bytes);
    fd::Item it = run(path, c.sha, c.hash);
    EXPECT_EQ(it.sha, c.wantSha);
    EXPECT_EQ(it.W, c.w);
    EXPECT_EQ(it.H, c.h);
    EXPECT_EQ(it.h[0], c.want.h[0]);
    EXPECT_EQ(it.h[1], c.want.h[1]);
    EXPECT_EQ(it.hashOK, c.want.ok);
  }
}

TEST_F(ProcessItem, ReadsOnlyWhatItNeeds) {
  const std::string photo = fdtest::makeJpeg(fdtest::patternImage(640, 480, 31), {.quality = 95});
  const std::string exif = fdtest::makeJpeg(fdtest::patternImage(1024, 768, 32), {.appBytes = 100 << 10});
  ASSERT_GT(photo.size(), size_t(64) << 10);
  ASSERT_GT(exif.size(), size_t(256) << 10);
  const std::string photoPath = put("photo.jpg", photo), exifPath = put("exif.jpeg", exif);
  const uint64_t kHeader = 64 << 10;

  EXPECT_EQ(bytesReadBy(put("scan.tif", std::string(5000, 'q')), false, true), 0u)
      << "not decodable, no SHA-256: not opened";
  fd::Item it;
  EXPECT_EQ(bytesReadBy(photoPath, false, false, &it), 0u) << "no switch on: it can join no group, not opened";
  EXPECT_EQ(it.W, 0);
  // The frame header lies beyond the first read: the probe reads on while the SHA-256 takes
  // the file piece by piece, and the file is still read once.
  EXPECT_EQ(bytesReadBy(exifPath, true, false, &it), exif.size());
  EXPECT_EQ(it.W, 1024);
  EXPECT_EQ(it.H, 768);
  EXPECT_EQ(it.sha, fd::sha256Hex(exif.data(), exif.size()));
  // Whole files are read once, whatever needs them.
  EXPECT_EQ(bytesReadBy(photoPath, true, false), photo.size());
  EXPECT_EQ(bytesReadBy(photoPath, false, true), photo.size());
  EXPECT_EQ(bytesReadBy(photoPath, true, true), photo.size());
  EXPECT_EQ(bytesReadBy(put("scan2.tif", std::string(5000, 'q')), true, true), 5000u);

  // A cloud file kept online only is never opened: it keeps the fields of an unreadable file.
  it = fd::Item{};
  it.Path = photoPath;
  it.OnlineOnly = true;
  const uint64_t before = fd::fingerprintBytesRead();
  fd::processItem(it, true, true);
  EXPECT_EQ(fd::fingerprintBytesRead(), before);
  EXPECT_EQ(it.sha, "");
  EXPECT_EQ(it.W, 0);
  EXPECT_FALSE(it.hashOK);

  // 150,000,000 pixels are still decoded (so read whole); more are only probed.
  const std::string atLimit = put("at.png", pngHeaderOnly(15000, 10000, 100 << 10));
  const std::string above = put("above.png", pngHeaderOnly(15000, 10001, 100 << 10));
  EXPECT_EQ(bytesReadBy(atLimit, false, true, &it), uint64_t(100) << 10);
  EXPECT_EQ(it.W * it.H, 150000000);
  EXPECT_FALSE(it.hashOK);
  EXPECT_EQ(bytesReadBy(above, false, true, &it), kHeader);
  EXPECT_EQ(it.W * it.H, 150015000);
}

}  // namespace

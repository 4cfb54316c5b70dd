// Which copy is kept, and the match percentages.
#include <gtest/gtest.h>

#include "scan/ranking.h"

using namespace fd;

namespace {
// Sets only the fields these ranking checks read; everything else stays as default-constructed.
Item item(int64_t w, int64_t h, int64_t size, std::string path, int64_t mod) {
  Item it;
  it.W = w;
  it.H = h;
  it.Size = size;
  it.Path = std::move(path);
  it.Mod = mod;
  return it;
}
}  // namespace

// A zero width or height always gives bucket 0, and 2000x1000 (2.0 MP) lands one below 1920x1080
// (about 2.07 MP).
TEST(Ranking, PixBucket) {
  struct { int64_t w, h, bucket; } cases[] = {
      {1920, 1080, 153}, {2000, 1000, 152}, {1280, 720, 144}, {16, 16, 58}, {0, 0, 0}, {0, 500, 0}};
  for (auto c : cases) EXPECT_EQ(pixBucket(item(c.w, c.h, 1, "", 0)), c.bucket) << c.w << "x" << c.h;
}

// Each marker word or numbered parenthesis in the file name adds one, so the last name scores 8;
// folder names never count.
TEST(Ranking, CopyPenalty) {
  EXPECT_EQ(copyPenalty("/p/IMG_0042 - Copy.jpg"), 2);
  EXPECT_EQ(copyPenalty("/p/IMG_0042 (1).jpg"), 1);
  EXPECT_EQ(copyPenalty("/p/IMG_0042.jpg"), 0);
  EXPECT_EQ(copyPenalty("/copy - kopya/IMG.jpg"), 0);  // only the file name counts
  EXPECT_EQ(copyPenalty("/p/Kopie copy copy (2)(3).JPG"), 4);
  EXPECT_EQ(copyPenalty("/p/copia kopya kopie copy (1) (2) (3) - x.jpg"), 8);
}

// Each case runs both argument orders; better is strict, so equal items give false either way.
// Ties fall through bucket, then file size, then copy marks, then older time, then shorter path.
TEST(Ranking, BetterTieBreaks) {
  struct Case {
    const char* what;
    Item a, b;
    bool aFirst, bFirst;
  } cases[] = {
      {"more pixels (bucket) wins over size", item(1920, 1080, 10, "/a", 0), item(1280, 720, 99, "/b", 0), true, false},
      {"same bucket: bigger file", item(2000, 1000, 20, "/a", 0), item(2001, 1000, 10, "/b", 0), true, false},
      {"fewer copy marks", item(0, 0, 5, "/p/x - copy.tif", 0), item(0, 0, 5, "/p/longer-name.tif", 0), false, true},
      {"same time: shorter path", item(0, 0, 5, "/p/abc.tif", 7), item(0, 0, 5, "/p/ab.tif", 7), false, true},
      {"same time, same length: equal", item(0, 0, 5, "/p/a.tif", 7), item(0, 0, 5, "/p/b.tif", 7), false, false},
      {"older file", item(0, 0, 5, "/p/abc.tif", 6), item(0, 0, 5, "/p/ab.tif", 7), true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(better(c.a, c.b), c.aFirst) << c.what;
    EXPECT_EQ(better(c.b, c.a), c.bFirst) << c.what;
  }
}

TEST(Ranking, MatchPercent) {
  Item f, x;
  f.hashOK = x.hashOK = true;
  struct { int d; int64_t pct; } cases[] = {{0, 100}, {1, 99}, {3, 98}, {6, 95}, {12, 91}, {16, 88},
                                           {20, 84}, {48, 63}, {64, 50}, {128, 0}};
  for (auto c : cases) {
    // Sets the low d bits across the two 64-bit hash words, so x and a default f are d bits apart;
    // 64 fills h[0] and 128 fills both.
    x.h[0] = c.d >= 64 ? ~0ull : (c.d == 0 ? 0 : (~0ull >> (64 - c.d)));
    x.h[1] = c.d > 64 ? (~0ull >> (128 - c.d)) : 0;
    EXPECT_EQ(matchPercent(x, f), c.pct) << "distance " << c.d;
  }
  EXPECT_EQ(matchPercent(f, f), 100);
  // Without a usable hash the match is 0 unless both items carry the same sha.
  x.hashOK = false;
  EXPECT_EQ(matchPercent(x, f), 0);
  x.sha = f.sha = "ab";
  EXPECT_EQ(matchPercent(x, f), 100);  // identical bytes, whatever the hash says
}

TEST(Ranking, ModificationTimeText) {
  // The expected text comes from localtime_r and strftime, so the check holds in any local time
  // zone; the extra 999 ns must not change the minute.
  const int64_t ns = 1735668300LL * 1000000000 + 999;  // 2024-12-31 18:05:00 UTC
  std::time_t t = 1735668300;
  std::tm tm{};
  localtime_r(&t, &tm);
  char want[32];
  std::strftime(want, sizeof want, "%d.%m.%Y %H:%M", &tm);
  EXPECT_EQ(formatMod(ns), want);
}

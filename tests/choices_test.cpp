// The scan's choices through the HTTP API: other formats, pictures as shown, turned and
// mirrored copies; each finds its copies only when asked for, and thumbnails and full images
// show the pictures as the scan saw them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "image/codec.h"
#include "image/orientation.h"
#include "scan/fingerprint_memory.h"
#include "support/api.h"
#include "support/format_files.h"
#include "support/http.h"
#include "support/image_files.h"
#include "support/tempdir.h"
#include "support/test_server.h"

using namespace fdtest;
namespace fs = std::filesystem;

namespace {

// Pictures of real structure: different enough in each orientation that only the choices
// join them.
RgbImage picture(uint32_t seed) { return patternImage(320, 240, seed); }

// A: one JPEG and the same picture in every other format. B: the picture and its camera
// copies, stored turned with the tag that shows it upright (tags 2 to 8). C: a PNG turned
// and mirrored in the seven other ways, without tags.
void makeLibrary(const TempDir& t) {
  const RgbImage a = picture(21), b = picture(22), c = picture(23);
  writeBytes(t / "lib/a.jpg", makeJpeg(a, {.quality = 92}));
  writeBytes(t / "lib/a.webp", makeWebp(a, false, 90));
  writeBytes(t / "lib/a.tif", makeTiff(a, 0, true));
  writeBytes(t / "lib/a.bmp", makeBmp(a));
  writeBytes(t / "lib/a.heic", makeHeic(a, 90));
  writeBytes(t / "lib/a.avif", makeAvif(a, 90));
  writeBytes(t / "lib/b.jpg", makeJpeg(b, {.quality = 92}));
  for (int tag = 2; tag <= 8; ++tag)
    writeBytes(t / ("lib/cam/b" + std::to_string(tag) + ".jpg"),
               withOrientationTag(makeJpeg(storedForTag(b, tag), {.quality = 85}), tag));
  for (int o = 0; o < fd::kOrientations; ++o) {
    const RgbImage turned = turnedImage(c, o);
    writeBytes(t / ("lib/turned/c" + std::to_string(o) + ".png"), makePng(turned.w, turned.h, turned.px, {}));
  }
}

fd::Json scan(const TempDir& t, int level, const std::string& choices) {
  std::string body = R"({"roots":[")" + (t / "lib").string() + R"("],"level":)" + std::to_string(level);
  if (!choices.empty()) body += "," + choices;
  body += "}";
  EXPECT_EQ(scanToEnd(fd::Json::parse(body)).dump(), R"({"ok":"1"})");
  return apiResults();
}

// Group members by name, each group as the set of its members' names.
std::vector<std::set<std::string>> groupsOf(const fd::Json& r) {
  std::vector<std::set<std::string>> out;
  if (r["groups"].is_null()) return out;
  for (const auto& g : r["groups"]) {
    std::set<std::string> names;
    for (const auto& m : g["items"]) names.insert(m["name"].get<std::string>());
    out.push_back(names);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::set<std::string> named(std::initializer_list<std::string> l) { return l; }

const fd::Json* member(const fd::Json& r, const std::string& name) {
  for (const auto& g : r["groups"])
    for (const auto& m : g["items"])
      if (m["name"] == name) return &m;
  return nullptr;
}

}  // namespace

TEST(Choices, EachFindsItsCopiesOnlyWhenAskedFor) {
  TempDir t;
  makeLibrary(t);
  const auto cams = named({"b.jpg", "b2.jpg", "b3.jpg", "b4.jpg", "b5.jpg", "b6.jpg", "b7.jpg", "b8.jpg"});
  const auto turned = named({"c0.png", "c1.png", "c2.png", "c3.png", "c4.png", "c5.png", "c6.png", "c7.png"});
  const auto formats = named({"a.jpg", "a.webp", "a.tif", "a.bmp", "a.heic", "a.avif"});

  // Nothing asked for: none of them are copies, and no member says it was turned.
  for (int level : {0, 1, 3}) {
    const fd::Json r = scan(t, level, "");
    EXPECT_TRUE(r["groups"].is_null()) << level << r.dump();
    EXPECT_EQ(r["scanned"], 21);
  }
  // Every format: the one picture in six formats. The AVIF is collected only now.
  fd::Json r = scan(t, 1, R"("formats":true)");
  EXPECT_EQ(groupsOf(r), (std::vector{formats}));
  EXPECT_EQ(r["scanned"], 22);
  for (const auto& m : r["groups"][0]["items"]) {
    EXPECT_EQ(m["w"], 320);
    EXPECT_EQ(m["h"], 240);
    EXPECT_FALSE(m.contains("turn") || m.contains("mirrored"));
  }
  // As shown: each camera copy is its picture, at the size it is shown at.
  r = scan(t, 1, R"("upright":true)");
  EXPECT_EQ(groupsOf(r), (std::vector{cams}));
  ASSERT_NE(member(r, "b6.jpg"), nullptr);
  EXPECT_EQ((*member(r, "b6.jpg"))["w"], 320);
  EXPECT_EQ((*member(r, "b6.jpg"))["h"], 240);
  EXPECT_GE((*member(r, "b6.jpg"))["match"].get<int>(), 95);
  // Turned and mirrored: the camera copies (as stored) and the turned PNGs, each member's
  // turn and mirroring told against the first member.
  r = scan(t, 1, R"("turns":true)");
  EXPECT_EQ(groupsOf(r), (std::vector{cams, turned}));
  for (const auto& g : r["groups"]) {
    const auto& first = g["items"][0];
    const bool pngs = first["name"].get<std::string>()[0] == 'c';
    const auto orientationOf = [&](const fd::Json& m) {
      const std::string name = m["name"];
      const int n = name[1] - '0';
      // c<o>.png is C turned by o; b<tag>.jpg is B stored turned by the inverse of the tag's.
      if (pngs) return n;
      return name == "b.jpg" ? 0 : fd::inverseOrientation(fd::orientationOfTag(n));
    };
    const int f = orientationOf(first);
    for (const auto& m : g["items"]) {
      const int want = fd::composeOrientations(orientationOf(m), fd::inverseOrientation(f));
      EXPECT_EQ(m.value("turn", 0), fd::turnDegrees(want)) << m["name"];
      EXPECT_EQ(m.value("mirrored", false), fd::isMirrored(want)) << m["name"];
      if (fd::turnDegrees(want) == 0) EXPECT_FALSE(m.contains("turn")) << m["name"];
      if (!fd::isMirrored(want)) EXPECT_FALSE(m.contains("mirrored")) << m["name"];
      EXPECT_GE(m["match"].get<int>(), 95) << m["name"];
    }
  }
  // All three at once, then nothing again: the memory of the last scans changes nothing,
  // and a rescan with other choices gives what a fresh process gives.
  const fd::Json all = scan(t, 2, R"("formats":true,"upright":true,"turns":true)");
  EXPECT_EQ(groupsOf(all), (std::vector{formats, cams, turned}));
  EXPECT_TRUE(scan(t, 2, "")["groups"].is_null());
  const fd::Json again = scan(t, 2, R"("formats":true,"upright":true,"turns":true)");
  fd::fingerprintMemory().clear();
  const fd::Json fresh = scan(t, 2, R"("formats":true,"upright":true,"turns":true)");
  EXPECT_EQ(again["groups"].dump(), fresh["groups"].dump());
  EXPECT_EQ(all["groups"].dump(), fresh["groups"].dump());
}

TEST(Choices, AChoiceThatIsNotTrueOrFalseIsRefused) {
  waitForScanEnd();
  for (const std::string& key : {"formats", "upright", "turns"}) {
    const fd::Json r = apiPost("/api/scan", R"({"roots":["/tmp"],")" + key + R"(":"yes"})");
    EXPECT_EQ(r.dump(), fd::Json({{"error", "Seçenek true ya da false olmalı: " + key}}).dump());
  }
  EXPECT_EQ(apiStatus()["running"], false);
}

// With the results of a scan that took every format and pictures as shown, a thumbnail is of
// the picture as shown, and a picture the browser cannot show comes to it as a JPEG.
TEST(Choices, ThumbnailsAndFullImagesAsShown) {
  TempDir t;
  const RgbImage a = patternImage(200, 100, 31);
  writeBytes(t / "lib/a.jpg", makeJpeg(a));
  writeBytes(t / "lib/a6.tif", makeTiff(storedForTag(a, 6), 6));
  writeBytes(t / "lib/a6.jpg", withOrientationTag(makeJpeg(storedForTag(a, 6)), 6));
  const fd::Json r = scan(t, 1, R"("formats":true,"upright":true)");
  ASSERT_EQ(groupsOf(r), (std::vector{named({"a.jpg", "a6.tif", "a6.jpg"})}));
  const int port = testServerPort();
  const auto idOf = [&](const std::string& name) { return std::to_string((*member(r, name))["id"].get<int64_t>()); };
  const auto size = [](const RawReply& reply) {
    const fd::Probe p = fd::probeImage(reinterpret_cast<const uint8_t*>(reply.body.data()), reply.body.size(), true);
    return std::pair{p.w, p.h};
  };
  for (const std::string name : {"a.jpg", "a6.tif", "a6.jpg"}) {
    SCOPED_TRACE(name);
    const RawReply thumb = get(port, "/thumb?id=" + idOf(name));
    EXPECT_EQ(thumb.status, 200);
    EXPECT_EQ(thumb.header("content-type"), "image/jpeg");
    EXPECT_EQ(size(thumb), (std::pair<int64_t, int64_t>{200, 100}));
    // The thumbnail looks like the picture: its top-left is the top-left of the picture shown.
    fd::Picture p;
    ASSERT_TRUE(fd::decodePicture(reinterpret_cast<const uint8_t*>(thumb.body.data()), thumb.body.size(), fd::allRows, p));
    for (auto [x, y] : {std::pair{0, 0}, std::pair{199, 0}, std::pair{0, 99}}) {
      const uint8_t* want = a.px.data() + (size_t(y) * 200 + size_t(x)) * 3;
      EXPECT_NEAR(p.pixel(x, y)[0] >> 8, want[0], 40) << x << "," << y;
    }
  }
  // The TIFF comes as a JPEG upright; the JPEG as its own file, which the browser turns.
  const RawReply tif = get(port, "/img?id=" + idOf("a6.tif"));
  EXPECT_EQ(tif.header("content-type"), "image/jpeg");
  EXPECT_EQ(size(tif), (std::pair<int64_t, int64_t>{200, 100}));
  const RawReply jpg = get(port, "/img?id=" + idOf("a6.jpg"));
  EXPECT_EQ(jpg.body, withOrientationTag(makeJpeg(storedForTag(a, 6)), 6));

  // Without the choices, nothing of that: the TIFF is sent as it is.
  writeBytes(t / "lib/b.tif", makeTiff(a));
  fs::copy_file(t / "lib/b.tif", t / "lib/b copy.tif");
  const fd::Json plain = scan(t, 1, "");
  const RawReply whole = get(port, "/thumb?id=" + std::to_string((*member(plain, "b.tif"))["id"].get<int64_t>()));
  EXPECT_EQ(whole.body, makeTiff(a));
  EXPECT_EQ(get(port, "/img?id=" + std::to_string((*member(plain, "b.tif"))["id"].get<int64_t>())).body, makeTiff(a));
}

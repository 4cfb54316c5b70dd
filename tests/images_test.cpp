// Full images and thumbnails of grouped files.
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <sys/time.h>

#include <gtest/gtest.h>

#include "image/codec.h"
#include "server/thumb_slots.h"
#include "server/thumbnail.h"
#include "support/http.h"
#include "support/image_files.h"
#include "support/results.h"
#include "support/tempdir.h"
#include "support/test_server.h"

using namespace fdtest;
namespace fs = std::filesystem;

namespace {

fd::Picture decode(const std::string& bytes) {
  fd::Picture p;
  EXPECT_TRUE(fd::decodePicture(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                fd::allRows, p));
  return p;
}

// Every file below is published in a pair with a copy of itself, so each is grouped.
std::vector<fd::ItemRef> publishPairs(const TempDir& t, const std::vector<std::string>& names) {
  std::vector<FakeFile> files;
  for (const auto& n : names) {
    fs::copy_file(t / n, t / ("copy-" + n));
    files.push_back({n, -1, n});
    files.push_back({"copy-" + n, -1, n});
  }
  return publishFakeScan(t.path(), files);
}

// A PNG of RGBA pixels made by `px(x, y, rgba)`.
template <class F>
std::string pngOf(int w, int h, F px) {
  std::vector<uint8_t> samples(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px(x, y, &samples[(size_t(y) * size_t(w) + size_t(x)) * 4]);
  PngOptions o;
  o.colourType = 6;
  return makePng(w, h, samples, o);
}

}  // namespace

TEST(Thumbnail, SizesTruncateTheirDivisions) {
  struct Case {
    int w, h, tw, th;
  } cases[] = {{900, 600, 360, 240}, {750, 500, 360, 239}, {372, 100, 359, 96},
               {300, 200, 300, 200}, {720, 1, 360, 1},     {1, 720, 1, 360},
               {100000, 1, 360, 1}};
  for (auto c : cases) {
    auto p = fd::planThumb({0, 0, c.w, c.h});
    EXPECT_EQ(p.width, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(p.height, c.th) << c.w << "x" << c.h;
  }
}

TEST(Thumbnail, NearestPixelFromTheTopLeft) {
  fd::Picture pic;
  fd::Bounds b{10, 20, 900, 600};  // not at the origin, as a GIF frame may be
  pic.reset(b, fd::allRows(b));
  for (int64_t y = b.minY; y < b.minY + b.h; ++y)
    for (int64_t x = b.minX; x < b.minX + b.w; ++x) {
      uint16_t* px = pic.rowData(y) + (x - b.minX) * 4;
      px[0] = uint16_t((x - b.minX) * 65);  // column number in red
      px[1] = uint16_t((y - b.minY) * 100);  // row number in green
      px[2] = 0x1234;
      px[3] = 0xFFFF;
    }
  auto plan = fd::planThumb(b);
  auto out = fd::sampleThumb(pic, plan);
  ASSERT_EQ(out.size(), 360u * 240 * 4);
  const int wantCols[] = {0, 2, 5, 7, 10, 12, 15, 17};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(out[size_t(x) * 4], uint8_t((wantCols[x] * 65) >> 8)) << x;
  EXPECT_EQ(out[(size_t(239) * 360 + 359) * 4 + 1], uint8_t((597 * 100) >> 8));  // row trunc(239*2.5)
  EXPECT_EQ(out[2], 0x12);  // 16-bit channels shifted right by 8
}

TEST(Thumbnail, ServedAsJpegWithCacheHeader) {
  TempDir t;
  writeBytes(t / "wide.jpg", makeJpeg(patternImage(750, 500, 2)));
  writeBytes(t / "png-inside.jpg",  // PNG data under a .jpg name
            pngOf(372, 100, [](int x, int, uint8_t* p) {
              p[0] = uint8_t(x % 251), p[1] = uint8_t(x * 7), p[2] = 0, p[3] = 255;
            }));
  writeBytes(t / "clear.png", pngOf(40, 20, [](int x, int, uint8_t* p) {
              p[0] = p[1] = p[2] = 255;
              p[3] = x < 20 ? 0 : 255;  // left half transparent
            }));
  writeBytes(t / "garbage.jpg", std::string(5000, 'g'));
  writeBytes(t / "photo.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + std::string(100, 'w'));
  writeBytes(t / "photo.bmp", "BM" + std::string(100, 'b'));
  auto items = publishPairs(t, {"wide.jpg", "png-inside.jpg", "clear.png", "garbage.jpg",
                                "photo.webp", "photo.bmp"});
  const int port = testServerPort();
  auto thumb = [&](const std::string& name) {
    for (const auto& it : items)
      if (fs::path(it->Path).filename() == name) return get(port, "/thumb?id=" + std::to_string(it->ID));
    return RawReply{};
  };

  struct Case {
    const char* name;
    int w, h;
  } sizes[] = {{"wide.jpg", 360, 239}, {"png-inside.jpg", 359, 96}, {"clear.png", 40, 20}};
  for (auto c : sizes) {
    auto r = thumb(c.name);
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(r.header("content-type"), "image/jpeg") << c.name;
    EXPECT_EQ(r.header("cache-control"), "max-age=3600") << c.name;
    auto pic = decode(r.body);
    EXPECT_EQ(pic.bounds.w, c.w) << c.name;
    EXPECT_EQ(pic.bounds.h, c.h) << c.name;
  }
  // Transparent pixels come out black: the colours are premultiplied and a JPEG has no alpha.
  auto clear = decode(thumb("clear.png").body);
  EXPECT_LT(clear.pixel(2, 10)[0], 0x1000);
  EXPECT_GT(clear.pixel(37, 10)[0], 0xF000);

  auto bad = thumb("garbage.jpg");
  EXPECT_EQ(bad.status, 404);
  EXPECT_EQ(bad.body, "404 page not found\n");
  EXPECT_EQ(bad.header("cache-control"), "max-age=3600");

  // Formats that are not decoded are sent whole, as /img sends them.
  for (auto [name, type] : {std::pair{"photo.webp", "image/webp"}, std::pair{"photo.bmp", "image/bmp"}}) {
    auto r = thumb(name);
    EXPECT_EQ(r.status, 200) << name;
    EXPECT_EQ(r.header("content-type"), type) << name;
    EXPECT_EQ(r.header("cache-control"), "max-age=3600") << name;
    EXPECT_EQ(r.body, readText(t / name)) << name;
  }
  EXPECT_EQ(get(port, "/thumb?id=999").header("cache-control"), "");  // no item: no header
}

TEST(Thumbnail, AtMostFourDecodesAtOnce) {
  TempDir t;
  writeBytes(t / "big.png", makePng(3000, 2000, patternImage(3000, 2000, 5).px, {}));
  auto items = publishPairs(t, {"big.png"});
  fd::resetThumbSlotsPeak();
  std::vector<std::future<int>> replies;
  for (int i = 0; i < 5; ++i)
    replies.push_back(std::async(std::launch::async, [&, i] {
      return get(testServerPort(), "/thumb?id=" + std::to_string(items[size_t(i % 2)]->ID)).status;
    }));
  for (auto& r : replies) EXPECT_EQ(r.get(), 200);
  EXPECT_LE(fd::thumbSlotsPeak(), 4);
  EXPECT_GE(fd::thumbSlotsPeak(), 1);
  // Every slot is given back; the last reply may reach us just before its slot is.
  for (int i = 0; i < 200 && fd::thumbSlotsInUse() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(fd::thumbSlotsInUse(), 0);
}

namespace {

// Waits until `n` thumbnail requests wait for a slot.
bool waitersReach(int n) {
  for (int i = 0; i < 500; ++i) {
    if (fd::thumbSlotsWaiting() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

TEST(Thumbnail, TheNewestWaitingRequestGoesFirstAndOneWhoseClientLeftGoesNowhere) {
  std::vector<std::unique_ptr<fd::ThumbSlot>> held;
  for (int i = 0; i < fd::kThumbSlots; ++i) held.push_back(fd::takeThumbSlot());
  EXPECT_EQ(fd::thumbSlotsInUse(), fd::kThumbSlots);

  // A request whose client has already gone takes no slot, even a free one.
  EXPECT_EQ(fd::takeThumbSlot([] { return true; }), nullptr);

  std::mutex mu;
  std::vector<std::string> order;
  std::atomic<bool> leftGone{false}, letGo{false};
  auto waiter = [&](std::string name, std::function<bool()> gone) {
    return std::thread([&, name, gone] {
      auto slot = fd::takeThumbSlot(gone);
      {
        std::lock_guard lock(mu);
        order.push_back(slot ? name : name + " left");
      }
      while (slot && !letGo) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
  };
  std::thread older = waiter("older", {});
  ASSERT_TRUE(waitersReach(1));
  std::thread left = waiter("left", [&] { return leftGone.load(); });
  ASSERT_TRUE(waitersReach(2));
  std::thread newer = waiter("newer", {});
  ASSERT_TRUE(waitersReach(3));

  // How many of the three have their answer.
  auto taken = [&](size_t n) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mu);
        if (order.size() >= n) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  // The one whose client goes leaves the queue at once, though no slot came free.
  leftGone = true;
  ASSERT_TRUE(waitersReach(2));
  ASSERT_TRUE(taken(1));
  // Slots come free one at a time: the newest request takes each.
  held.pop_back();
  ASSERT_TRUE(taken(2));
  EXPECT_EQ(fd::thumbSlotsWaiting(), 1);
  held.pop_back();
  ASSERT_TRUE(taken(3));
  letGo = true;
  for (auto* t : {&older, &left, &newer}) t->join();
  EXPECT_EQ(order, (std::vector<std::string>{"left left", "newer", "older"}));
  held.clear();
  EXPECT_EQ(fd::thumbSlotsInUse(), 0);
}

TEST(Thumbnail, ARequestWhoseConnectionClosesLeavesTheQueue) {
  TempDir t;
  writeBytes(t / "a.png", makePng(600, 400, patternImage(600, 400, 3).px, {}));
  auto items = publishPairs(t, {"a.png"});
  const int port = testServerPort();
  const std::string thumb = requestText(port, "GET", "/thumb?id=0", "", false, "", true);

  std::vector<std::unique_ptr<fd::ThumbSlot>> held;
  for (int i = 0; i < fd::kThumbSlots; ++i) held.push_back(fd::takeThumbSlot());
  auto gone = std::make_unique<Connection>(port);
  Connection stays(port);
  ASSERT_TRUE(gone->send(thumb));
  ASSERT_TRUE(waitersReach(1));
  ASSERT_TRUE(stays.send(thumb));
  ASSERT_TRUE(waitersReach(2));
  gone.reset();  // the row scrolled out of view: the browser drops the request
  EXPECT_TRUE(waitersReach(1));
  held.clear();
  const RawReply r = stays.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "image/jpeg");
  // The connection that stayed goes on serving.
  ASSERT_TRUE(stays.send(thumb));
  EXPECT_EQ(stays.read().status, 200);
}

// A client that has ended its sending once its request is out (a half-close) still wants
// the reply: it gets its thumbnail, at once or after waiting for a slot.
TEST(Thumbnail, AHalfClosedClientGetsItsThumbnail) {
  TempDir t;
  writeBytes(t / "a.png", makePng(600, 400, patternImage(600, 400, 3).px, {}));
  publishPairs(t, {"a.png"});
  const int port = testServerPort();
  for (const bool waits : {false, true}) {
    SCOPED_TRACE(waits ? "after waiting" : "at once");
    std::vector<std::unique_ptr<fd::ThumbSlot>> held;
    if (waits)
      for (int i = 0; i < fd::kThumbSlots; ++i) held.push_back(fd::takeThumbSlot());
    Connection c(port);
    ASSERT_TRUE(c.send(requestText(port, "GET", "/thumb?id=0", "", false, "", true)));
    c.endSending();
    if (waits) {
      ASSERT_TRUE(waitersReach(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // it is looked at meanwhile
      EXPECT_EQ(fd::thumbSlotsWaiting(), 1);
      held.clear();
    }
    const RawReply r = c.read();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "image/jpeg");
    EXPECT_EQ(decode(r.body).bounds.w, 360);
  }
}

// Newest first, but not for ever: a request that has waited long enough takes the next slot,
// before a newer one.
TEST(Thumbnail, ARequestThatHasWaitedLongGoesBeforeNewerOnes) {
  TempDir t;
  writeBytes(t / "a.png", makePng(1600, 1200, patternImage(1600, 1200, 3).px, {}));
  publishPairs(t, {"a.png"});
  const int port = testServerPort();
  const std::string thumb = requestText(port, "GET", "/thumb?id=0", "", false, "", true);
  std::vector<std::unique_ptr<fd::ThumbSlot>> held;
  for (int i = 0; i < fd::kThumbSlots; ++i) held.push_back(fd::takeThumbSlot());
  Connection old(port), newer(port);
  ASSERT_TRUE(old.send(thumb));
  ASSERT_TRUE(waitersReach(1));
  std::this_thread::sleep_for(fd::kThumbPatience + std::chrono::milliseconds(100));
  ASSERT_TRUE(newer.send(thumb));
  ASSERT_TRUE(waitersReach(2));
  // One slot comes free: the two are served one after the other, in the order they get it.
  std::mutex mu;
  std::vector<std::string> order;
  auto reader = [&](Connection& c, std::string name) {
    return std::thread([&, name] {
      const bool served = c.read().header("content-type") == "image/jpeg";
      std::lock_guard lock(mu);
      order.push_back(served ? name : name + " not served");
    });
  };
  std::thread readOld = reader(old, "old"), readNewer = reader(newer, "newer");
  held.pop_back();
  readOld.join();
  readNewer.join();
  EXPECT_EQ(order, (std::vector<std::string>{"old", "newer"}));
}

TEST(FullImage, StaticFileBehaviour) {
  TempDir t;
  writeBytes(t / "a.jpg", makeJpeg(patternImage(200, 100, 1)));
  writeBytes(t / "noext", "\x89PNG\r\n\x1A\n" + std::string(50, 'p'));
  auto items = publishPairs(t, {"a.jpg", "noext"});
  const int port = testServerPort();
  const std::string whole = readText(t / "a.jpg");

  auto r = get(port, "/img?id=0");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "image/jpeg");
  EXPECT_EQ(r.body, whole);
  EXPECT_FALSE(r.has("cache-control"));
  const std::string lastMod = r.header("last-modified");
  EXPECT_NE(lastMod.find(" GMT"), std::string::npos);
  EXPECT_EQ(get(port, "/img?id=2").header("content-type"), "image/png");  // sniffed

  auto part = request(port, "GET", "/img?id=0", "", false, "Range: bytes=10-19\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, whole.substr(10, 10));
  EXPECT_EQ(part.header("content-range"), "bytes 10-19/" + std::to_string(whole.size()));
  auto tail = request(port, "GET", "/img?id=0", "", false, "Range: bytes=-5\r\n");
  EXPECT_EQ(tail.body, whole.substr(whole.size() - 5));
  auto past = request(port, "GET", "/img?id=0", "", false,
                      "Range: bytes=" + std::to_string(whole.size()) + "-\r\n");
  EXPECT_EQ(past.status, 416);
  auto cut = request(port, "GET", "/img?id=0", "", false, "Range: bytes=5-999999999\r\n");
  EXPECT_EQ(cut.status, 206);
  EXPECT_EQ(cut.body, whole.substr(5));

  auto same = request(port, "GET", "/img?id=0", "", false, "If-Modified-Since: " + lastMod + "\r\n");
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.body, "");
  auto older = request(port, "GET", "/img?id=0", "", false,
                       "If-Modified-Since: Mon, 01 Jan 2001 00:00:00 GMT\r\n");
  EXPECT_EQ(older.status, 200);

  fs::remove(t / "a.jpg");  // gone since the scan: the file server's own 404
  auto gone = get(port, "/img?id=0");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "404 page not found\n");
}

TEST(FullImage, ConditionalRequestsInTheirOrder) {
  TempDir t;
  writeBytes(t / "a.jpg", makeJpeg(patternImage(200, 100, 1)));
  publishPairs(t, {"a.jpg"});
  const timeval times[2] = {{784111777, 0}, {784111777, 0}};
  ASSERT_EQ(utimes((t / "a.jpg").c_str(), times), 0);
  const int port = testServerPort();
  const std::string modified = "Sun, 06 Nov 1994 08:49:37 GMT";
  const std::string before = "Sat, 05 Nov 1994 08:49:37 GMT", after = "Thu, 01 Jan 3001 00:00:00 GMT";
  ASSERT_EQ(get(port, "/img?id=0").header("last-modified"), modified);

  struct Case {
    const char* method;
    std::string headers;
    int status;
  } cases[] = {
      {"GET", "If-Match: *", 200},
      {"GET", "If-Match: \"abc\"", 412},  // no entity tag is ever sent, so none matches
      {"GET", "If-Match: \"abc\"\r\nIf-None-Match: *", 412},
      {"GET", "If-Unmodified-Since: " + modified, 200},
      {"GET", "If-Unmodified-Since: " + before, 412},
      {"GET", "If-Unmodified-Since: " + before + "\r\nIf-Match: *", 200},  // If-Match decides
      {"GET", "If-Unmodified-Since: " + before + "\r\nIf-None-Match: *", 412},
      {"GET", "If-Unmodified-Since: Sun, 06 Nov 1994 08:49:60 GMT", 200},  // not a date: ignored
      {"GET", "If-None-Match: *", 304},
      {"HEAD", "If-None-Match: *", 304},
      {"POST", "If-None-Match: *", 412},
      {"GET", "If-None-Match: \"abc\"\r\nIf-Modified-Since: " + modified, 200},  // If-None-Match decides
      {"GET", "If-Modified-Since: " + modified, 304},
      {"GET", "If-Modified-Since: " + after, 304},
      {"GET", "If-Modified-Since: " + before, 200},
      {"GET", "If-Modified-Since: Sun, 06 Nov 10000 08:49:37 GMT", 200},
      {"GET", "If-Modified-Since: Tue, 31 Feb 2100 25:61:61 GMT", 200},
      {"POST", "If-Modified-Since: " + modified, 200},
      // A range of the file as it was when the client saw it, or the whole file.
      {"GET", "Range: bytes=0-3\r\nIf-Range: " + modified, 206},
      {"GET", "Range: bytes=0-3\r\nIf-Range: " + before, 200},
      {"GET", "Range: bytes=0-3\r\nIf-Range: " + after, 200},
      {"GET", "Range: bytes=0-3\r\nIf-Range: \"abc\"", 200},
      {"GET", "Range: bytes=0-3\r\nIf-Range: Sun, 06 Nov 1994 08:49:60 GMT", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.headers);
    const RawReply r = request(port, c.method, "/img?id=0", "", std::string(c.method) == "POST", c.headers + "\r\n");
    EXPECT_EQ(r.status, c.status);
    if (c.status == 412) EXPECT_EQ(r.body, "412 Precondition Failed\n");
  }
}

TEST(FullImage, ManyRangesAsOneMultipartReply) {
  TempDir t;
  std::string bytes(100000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 251);
  writeBytes(t / "a.jpg", bytes);
  publishPairs(t, {"a.jpg"});
  const int port = testServerPort();

  // Sixteen thousand ranges, as many as a header holds; in one reply of that many parts.
  std::vector<std::pair<size_t, size_t>> asked;
  std::string spec;
  for (size_t i = 0; i < 16000; ++i) {
    const size_t b = i % 3 == 0 ? 0 : i % 10;
    asked.push_back({b, b});
    spec += (spec.empty() ? "" : ",") + std::to_string(asked.back().first) + "-" + std::to_string(asked.back().second);
  }
  asked.push_back({99990, 99999});
  spec += ",99990-";
  const RawReply r = request(port, "GET", "/img?id=0", "", false, "Range: bytes=" + spec + "\r\n");
  ASSERT_EQ(r.status, 206);
  const std::string type = r.header("content-type");
  const std::string boundary = type.substr(type.find("boundary=") + 9);
  ASSERT_FALSE(boundary.empty());
  size_t at = 0;
  for (const auto& [first, last] : asked) {
    at = r.body.find("--" + boundary + "\r\n", at);
    ASSERT_NE(at, std::string::npos);
    const std::string range = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/100000\r\n\r\n";
    at = r.body.find(range, at);
    ASSERT_NE(at, std::string::npos);
    at += range.size();
    ASSERT_EQ(r.body.substr(at, last - first + 1), bytes.substr(first, last - first + 1));
  }
  EXPECT_EQ(r.body.substr(at + 10), "\r\n--" + boundary + "--\r\n");
}

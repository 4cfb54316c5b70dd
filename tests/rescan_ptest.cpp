// Scanning again in the same process: what the first scans found is reused for the files that
// did not change, and the results are byte for byte those of a new process.
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/http.h"
#include "support/image_files.h"
#include "support/process.h"
#include "support/tempdir.h"

using namespace fdtest;
namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> quietEnv(const TempDir& tmp) {
  return {{"PATH", fakeProgramsDir((tmp / "launched.txt").string(), {"xdg-open"})}};
}

// Scans `root` at `level` and returns the results reply as it came.
std::string scan(int port, const fs::path& root, int level) {
  const std::string body = "{\"roots\":[\"" + root.string() + "\"],\"level\":" + std::to_string(level) + ",\"minKB\":0}";
  EXPECT_EQ(post(port, "/api/scan", body).body, "{\"ok\":\"1\"}\n");
  for (int i = 0; i < 3000; ++i) {
    if (get(port, "/api/status").body.find("\"running\":false") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(get(port, "/api/status").body.find("\"phase\":\"Tamamlandı\""), std::string::npos);
  return get(port, "/api/results").body;
}

// Bytes the process has read through system calls so far (files and sockets).
int64_t bytesReadBy(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  int64_t v = 0;
  while (in >> key >> v)
    if (key == "rchar:") return v;
  return -1;
}

// A JPEG of `img` padded after its end marker to exactly `size` bytes: decoders stop at the
// marker, so two pictures can share one file size.
std::string jpegOfSize(const RgbImage& img, size_t size) {
  std::string j = makeJpeg(img);
  EXPECT_LE(j.size(), size);
  j.resize(size, '\0');
  return j;
}

}  // namespace

TEST(Rescan, ReusesWhatDidNotChangeAndMatchesANewProcess) {
  TempDir tmp;
  const fs::path lib = tmp / "lib";
  const RgbImage first = patternImage(640, 480, 1), second = patternImage(640, 480, 9);
  const std::string a = makeJpeg(first);
  const size_t padded = std::max(makeJpeg(first, {.quality = 60}).size(), makeJpeg(second).size()) + 100;
  writeBytes(lib / "a.jpg", a);
  writeBytes(lib / "a copy.jpg", a);
  writeBytes(lib / "a small.png", makePng(320, 240, patternImage(320, 240, 1).px, {}));
  writeBytes(lib / "rewritten.jpg", jpegOfSize(first, padded));  // like a.jpg, until rewritten
  writeBytes(lib / "replaced.jpg", makeJpeg(patternImage(640, 480, 4)));
  writeBytes(lib / "renamed.jpg", makeJpeg(patternImage(640, 480, 5)));
  writeBytes(lib / "deleted.png", makePng(320, 240, patternImage(320, 240, 5).px, {}));
  writeBytes(lib / "lonely.jpg", makeJpeg(patternImage(600, 400, 6)));  // a size of its own, at first
  writeBytes(lib / "raw.bmp", std::string(40000, 'b'));
  writeBytes(lib / "sub/raw.bmp", std::string(40000, 'b'));

  Child app(quietEnv(tmp));
  const int port = app.port();
  ASSERT_GT(port, 0);
  post(port, "/api/ping", "");
  scan(port, lib, 0);  // exact copies only: nothing decoded yet
  scan(port, lib, 2);  // now every picture is decoded, from what it still lacks

  // An unchanged library is not read again.
  int64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(lib))
    if (e.is_regular_file()) total += int64_t(e.file_size());
  const int64_t before = bytesReadBy(app.pid());
  const std::string unchanged = scan(port, lib, 2);
  const int64_t read = bytesReadBy(app.pid()) - before;
  ASSERT_GE(before, 0);
  EXPECT_LT(read, total / 10) << "read " << read << " of " << total << " bytes";

  // The changes a library sees between two scans. Change times come from a coarse clock:
  // give them a moment to move on.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto when = fs::last_write_time(lib / "rewritten.jpg");
  writeBytes(lib / "rewritten.jpg", jpegOfSize(second, padded));  // same size, same time
  fs::last_write_time(lib / "rewritten.jpg", when);
  fs::remove(lib / "replaced.jpg");
  writeBytes(lib / "replaced.jpg", makeJpeg(first, {.quality = 60}));
  fs::rename(lib / "renamed.jpg", lib / "renamed again.jpg");
  fs::remove(lib / "deleted.png");
  fs::copy_file(lib / "lonely.jpg", lib / "sub/lonely copy.jpg");  // its SHA-256 is wanted now
  const std::string again = scan(port, lib, 2);
  EXPECT_NE(again, unchanged);

  Child fresh(quietEnv(tmp));
  const int freshPort = fresh.port();
  ASSERT_GT(freshPort, 0);
  post(freshPort, "/api/ping", "");
  EXPECT_EQ(again, scan(freshPort, lib, 2));
  // And at another level too.
  EXPECT_EQ(scan(port, lib, 1), scan(freshPort, lib, 1));
  EXPECT_EQ(scan(port, lib, 0), scan(freshPort, lib, 0));
}

// The page on a big library: chromium, driven by bench/page_bench.mjs, against the real program
// scanning a tree of distinct camera-size photos. The tree takes long to write, so it is kept in
// the build folder and written again only when its recipe changes.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "registry.h"
#include "scene.h"
#include "support/image_files.h"

namespace fdbench {
namespace {

namespace fs = std::filesystem;

int envNumber(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// The scene drawn small and stretched bilinearly to camera size: smooth light and soft edges,
// as a photo has, at a fraction of the cost of drawing every pixel.
fdtest::RgbImage cameraPicture(uint32_t scene, int w, int h) {
  const fdtest::RgbImage small = renderScene(scene, w / 4, h / 4);
  fdtest::RgbImage big{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 3)};
  for (int y = 0; y < h; ++y) {
    const float sy = std::max(0.f, (float(y) + 0.5f) / 4.f - 0.5f);
    const int y0 = std::min(int(sy), small.h - 1), y1 = std::min(y0 + 1, small.h - 1);
    const float fy = sy - float(y0);
    for (int x = 0; x < w; ++x) {
      const float sx = std::max(0.f, (float(x) + 0.5f) / 4.f - 0.5f);
      const int x0 = std::min(int(sx), small.w - 1), x1 = std::min(x0 + 1, small.w - 1);
      const float fx = sx - float(x0);
      const size_t r0 = size_t(y0) * size_t(small.w), r1 = size_t(y1) * size_t(small.w);
      for (int c = 0; c < 3; ++c) {
        const auto p = [&](size_t row, int col) { return float(small.px[(row + size_t(col)) * 3 + size_t(c)]); };
        const float top = p(r0, x0) + (p(r0, x1) - p(r0, x0)) * fx;
        const float bottom = p(r1, x0) + (p(r1, x1) - p(r1, x0)) * fx;
        big.px[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)] = uint8_t(top + (bottom - top) * fy + 0.5f);
      }
    }
  }
  return big;
}

// `groups` scenes, each saved `copies` times at other JPEG qualities: every file a picture of
// its own bytes and pixels, and each scene one group of similar photos.
void writeLibrary(const fs::path& root, int groups, int copies, int w, int h) {
  std::atomic<int> next{0};
  const auto work = [&] {
    for (int g; (g = next++) < groups;) {
      const fs::path dir = root / ("album" + std::to_string(g / 100));
      fs::create_directories(dir);
      const fdtest::RgbImage img = cameraPicture(uint32_t(70000 + g), w, h);
      for (int c = 0; c < copies; ++c) {
        char name[64];
        std::snprintf(name, sizeof name, "IMG_%05d_%d.jpg", g, c);
        fdtest::writeFile((dir / name).string(), fdtest::makeJpeg(img, {.quality = 84 - 3 * c}));
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) pool.emplace_back(work);
  for (auto& t : pool) t.join();
}

}  // namespace

FD_BENCH_SECTION(page, "page",
                 "the page on 18,000 distinct camera-size photos (16,000 rows), in chromium: the results "
                 "painted, keys and clicks to the next paint, the keys from the first row to the last, "
                 "what assistive technology hears of ten arrow presses, the scroll bar's thumb, scrolling "
                 "against a static page, thumbnails in view after scrolling") {
  const int groups = envNumber("FD_BENCH_PAGE_GROUPS", 2000), copies = 9;
  const int w = envNumber("FD_BENCH_PHOTO_W", 4000), h = envNumber("FD_BENCH_PHOTO_H", 3000);
  char recipe[96];
  std::snprintf(recipe, sizeof recipe, "page-library-v2-%dx%d-%dx%d", groups, copies, w, h);
  const fs::path root = fs::path(FENDRILO_BENCH_CACHE) / recipe;
  const fs::path complete = root / ".complete";
  if (!fs::exists(complete)) {
    std::printf("  writing %d photos of %d x %d to %s (once; kept for later runs)\n", groups * copies, w, h,
                root.c_str());
    std::fflush(stdout);
    fs::remove_all(root);
    writeLibrary(root, groups, copies, w, h);
    std::ofstream(complete).put('\n');
  }
  // FD_PAGE_EXE measures another build of the program (an older page) on the same tree.
  const char* other = std::getenv("FD_PAGE_EXE");
  const std::string exe = other && *other ? other : FENDRILO_EXE;
  const std::string cmd = "FD_EXE='" + exe + "' node '" FENDRILO_SOURCE_DIR "/bench/page_bench.mjs' '" + root.string() + "'";
  std::fflush(stdout);
  if (std::system(cmd.c_str()) != 0) std::printf("  the page benchmark failed\n");
}

}  // namespace fdbench

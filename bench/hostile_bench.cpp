// The damaged and hostile file set: what each file costs the analysis and a thumbnail, and
// the slowest of them. A single file must never hold up a scan or a thumbnail slot for long.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "measure.h"
#include "registry.h"
#include "scan/fingerprint.h"
#include "server/thumbnail.h"
#include "support/hostile_files.h"
#include "support/image_files.h"

namespace fdbench {
namespace {

double wallSecondsOf(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The work of "/thumb" for a decodable file: read, decode the sampled rows, sample, encode.
bool thumbnail(const std::string& path) {
  fd::Picture pic;
  if (!fd::loadThumbPicture(path, pic)) return false;
  const fd::ThumbPlan plan = fd::planThumb(pic.bounds);
  const std::vector<uint8_t> rgba = fd::sampleThumb(pic, plan);
  size_t out = 0;
  return fd::encodeJpeg(rgba.data(), plan.width, plan.height, fd::kThumbQuality,
                        [&](const uint8_t*, size_t n) { return out += n, true; });
}

}  // namespace

FD_BENCH_SECTION(hostile, "hostile", "seconds per damaged or hostile file: analysis (all switches on) and thumbnail") {
  ScratchDir dir("hostile");
  const auto files = fdtest::hostileFiles();
  std::printf("  %-28s %10s %10s %s\n", "file", "analysis", "thumbnail", "thumbnail served");
  double worstScan = 0, worstThumb = 0;
  std::string worstScanName, worstThumbName;
  for (const auto& f : files) {
    const std::string path = (std::filesystem::path(dir.path()) / f.name).string();
    fdtest::writeFile(path, f.bytes);
    fd::Item item;
    item.Path = path;
    const double scan = wallSecondsOf([&] { fd::processItem(item, true, true); });
    bool served = false;
    const double thumb = wallSecondsOf([&] { served = thumbnail(path); });
    std::printf("  %-28s %9.3fs %9.3fs %s\n", f.name.c_str(), scan, thumb, served ? "yes" : "no (404)");
    std::fflush(stdout);
    if (scan > worstScan) worstScan = scan, worstScanName = f.name;
    if (thumb > worstThumb) worstThumb = thumb, worstThumbName = f.name;
  }
  std::printf("  slowest analysis:  %s, %.3f s\n", worstScanName.c_str(), worstScan);
  std::printf("  slowest thumbnail: %s, %.3f s  [target < 1 s: %s]\n", worstThumbName.c_str(), worstThumb,
              worstThumb < 1.0 ? "met" : "NOT met");
}

}  // namespace fdbench

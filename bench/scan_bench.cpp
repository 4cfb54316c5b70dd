// The scan as a whole: the walk against `find`, the bytes an exact-only scan reads, and the
// peak memory of a similarity scan.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unordered_map>

#include "measure.h"
#include "photo_tree.h"
#include "platform/allocator.h"
#include "registry.h"
#include "scan_now.h"
#include "scan/fingerprint.h"
#include "scan/state.h"
#include "scan/walk.h"

namespace fdbench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double wallSecondsOf(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// The endpoint takes the last scan's lists out before a scan starts and lets them go beside
// its walk; here that happens between the timed scans.
void forgetResults() {
  std::lock_guard lock(fd::stateMu);
  fd::allItems.clear();
  fd::allGroups.clear();
}

}  // namespace

FD_BENCH_SECTION(walk, "walk", "files listed per second by the walk, against find -type f") {
  const int dirs = envInt("FD_BENCH_WALK_DIRS", 500), perDir = 200;
  ScratchDir tmp("walk");
  for (int d = 0; d < dirs; ++d) {
    const fs::path dir = fs::path(tmp.path()) / fs::path("d").concat(std::to_string(d % 50)) /
                         fs::path("e").concat(std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < perDir; ++f) {
      // Sparse: the walk reads sizes, never contents.
      const fs::path p = dir / ("IMG_" + std::to_string(f) + (f % 10 == 0 ? ".txt" : ".jpg"));
      std::ofstream(p, std::ios::binary).close();
      fs::resize_file(p, 30000);
    }
  }
  const int files = dirs * perDir;
  size_t collected = 0;
  std::vector<double> ours, listing, sizing;
  // `find -type f` reads directory listings only; with -size it also asks every file's
  // status, which the walk must do for each image file (its size and time).
  const std::string find = "find '" + tmp.path() + "' -type f > /dev/null";
  const std::string findSized = "find '" + tmp.path() + "' -type f -size +19k > /dev/null";
  auto run = [](const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) std::abort();
  };
  for (int round = 0; round < 5; ++round) {  // alternating, so all see the same cache and load
    ours.push_back(wallSecondsOf([&] { collected = fd::collectFiles({tmp.path()}, 20).size(); }));
    listing.push_back(wallSecondsOf([&] { run(find); }));
    sizing.push_back(wallSecondsOf([&] { run(findSized); }));
  }
  const double a = *std::min_element(ours.begin(), ours.end());
  const double b = *std::min_element(listing.begin(), listing.end());
  const double c = *std::min_element(sizing.begin(), sizing.end());
  std::printf("  %d files in %d folders, %zu collected\n", files, dirs, collected);
  std::printf("  walk                %.3f s  (%.0f files/s)\n", a, files / a);
  std::printf("  find -type f        %.3f s  (%.0f files/s)\n", b, files / b);
  std::printf("  find -type f -size  %.3f s  (%.0f files/s)\n", c, files / c);
  std::printf("  walk / find -type f: %.2f   (target <= 1.5)\n", a / b);
  std::printf("  walk / find -type f -size: %.2f\n", a / c);
}

FD_BENCH_SECTION(exactbytes, "exact-bytes", "bytes read by an exact-only scan against the bound") {
  ScratchDir tmp("exact");
  const auto tree = writePhotoTree(tmp.path(), PhotoTreeOptions{});
  std::unordered_map<int64_t, int> sizeCounts;
  for (const auto& f : tree) ++sizeCounts[f.size];
  int64_t shared = 0, all = 0;
  int decodable = 0;
  for (const auto& f : tree) {
    all += f.size;
    if (sizeCounts[f.size] > 1) shared += f.size;
    if (f.kind != TreeFileKind::NotDecodable) ++decodable;
  }
  const int64_t before = fd::fingerprintBytesRead();
  scanNow({tmp.path()}, 0, 0);
  const int64_t read = fd::fingerprintBytesRead() - before;
  const int64_t bound = shared + int64_t(decodable) * 128 * 1024;
  std::printf("  %zu files, %.1f MB in all, %.1f MB share a size with another file\n", tree.size(),
              all / 1e6, shared / 1e6);
  std::printf("  read %.2f MB; bound %.2f MB (shared sizes + 128 KiB per decodable file): %s\n",
              read / 1e6, bound / 1e6, read <= bound ? "met" : "MISSED");
}

// Every so many files of the rescan's library, one is changed between the scans.
constexpr int kChangedEvery = 100;

FD_BENCH_SECTION(memory, "scan-memory",
                 "a level-2 scan of 20,000 camera-sized files: peak memory, and the same scan again in "
                 "the same process, unchanged and then with 1 % of the files changed") {
  const int files = envInt("FD_BENCH_SCAN_FILES", 20000);
  ScratchDir tmp("memory");
  // A few dozen distinct camera pictures, linked many times over: every link is a file of its
  // own to the scan (read, hashed, decoded), without 20,000 pictures' worth of disk.
  const fs::path src = fs::path(tmp.path()) / "src";
  fs::create_directories(src);
  const auto tree = writePhotoTree(
      src.string(), photoTreeOfCount(60, envInt("FD_BENCH_PHOTO_W", 4000), envInt("FD_BENCH_PHOTO_H", 3000)));
  const fs::path lib = fs::path(tmp.path()) / "library";
  for (int i = 0; i < files; ++i) {
    const auto& f = tree[size_t(i) % tree.size()];
    const fs::path dir = lib / ("folder" + std::to_string(i / 500));
    if (i % 500 == 0) fs::create_directories(dir);
    const fs::path file = dir / (std::to_string(i) + "-" + fs::path(f.path).filename().string());
    // The files that the rescan changes are copies: replacing a link would touch the change
    // time of every other link to the same picture.
    if (i % kChangedEvery == 0)
      fs::copy_file(f.path, file);
    else
      fs::create_hard_link(f.path, file);
  }
  std::fflush(stdout);
  const auto t0 = Clock::now();
  // A process of its own, so that the peak is the scan's alone.
  const pid_t child = fork();
  if (child == 0) {
    const std::string root = lib.string();
    execl("/proc/self/exe", "fendrilo_bench", "--scan-child", root.c_str(), (char*)nullptr);
    std::_Exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(child, &status, 0, &ru);
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("  %d files (%zu distinct 12 MP and smaller pictures), %.0f s wall, %.0f files/s\n", files,
              tree.size(), secs, files / secs);
  std::printf("  peak resident memory: %.1f MiB   (target < 200 MiB)\n", double(ru.ru_maxrss) / 1024.0);
}

// The scans of the memory section, in a fresh process: fendrilo_bench --scan-child ROOT.
int scanChild(const char* root) {
  fd::keepLargeBuffers();
  const auto report = [](const char* what, double secs) {
    std::lock_guard lock(fd::stateMu);
    std::printf("  %-34s %8.3f s  %zu files, %zu groups, phase %s\n", what, secs, fd::allItems.size(),
                fd::allGroups.size(), fd::scanPhase.c_str());
    std::fflush(stdout);
  };
  // The walk alone, as the scans do it: the median of three rounds after one that warms the
  // caches. Measured again after the first scan, in the state the rescans find the process in.
  size_t files = 0;
  const auto walkAlone = [&](const char* when) {
    std::vector<double> walks;
    for (int i = 0; i < 4; ++i)
      walks.push_back(wallSecondsOf([&] { files = fd::collectFiles(fd::expandRoots({root}), 20).size(); }));
    walks.erase(walks.begin());
    std::printf("  %-34s %8.3f s  %zu files\n", when, median(walks), files);
    return median(walks);
  };
  const double walkBefore = walkAlone("walk alone, before the scans");

  const double first = wallSecondsOf([&] { scanNow({root}, 12, 20); });
  report("first scan", first);
  const double walk = walkAlone("walk alone, after the first scan");
  forgetResults();
  const double second = wallSecondsOf([&] { scanNow({root}, 12, 20); });
  report("same scan again, nothing changed", second);

  // 1 % of the files (the copies) become new files with other content: each has to be read
  // and decoded again.
  std::vector<std::string> paths;
  {
    std::lock_guard lock(fd::stateMu);
    for (const auto& it : fd::allItems) paths.push_back(it->Path);
  }
  size_t changed = 0;
  for (size_t i = 0; i + 1 < paths.size(); ++i) {
    if (std::atoi(fs::path(paths[i]).filename().c_str()) % kChangedEvery != 0) continue;
    const std::string fresh = paths[i] + ".new";
    fs::copy_file(paths[i + 1], fresh, fs::copy_options::overwrite_existing);
    fs::rename(fresh, paths[i]);
    ++changed;
  }
  forgetResults();
  const double third = wallSecondsOf([&] { scanNow({root}, 12, 20); });
  report("again, 1 % of the files changed", third);

  // What the changed files cost: their share of the first scan's analysis.
  const double changedCost = (first - walkBefore) * double(changed) / double(std::max<size_t>(files, 1));
  std::printf("  second scan: %.2f x the walk alone (target <= 1.5)\n", second / walk);
  std::printf("  third scan: %.3f s for %zu changed files costing %.3f s; %.2f x (walk + their cost) "
              "(target <= 1.5)\n", third, changed, changedCost, third / (walk + changedCost));
  return 0;
}

}  // namespace fdbench

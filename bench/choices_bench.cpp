// What the scan's choices cost on real photographs: nothing with all of them off (against
// another build, results byte-equal), "upright" and "turns" against neither, and the HEIC
// decode's share of a scan of 24 MP HEIC photos with its peak memory.
#include <libheif/heif.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "measure.h"
#include "photo_libraries.h"
#include "program_scan.h"
#include "registry.h"
#include "scan/state.h"
#include "support/run_tool.h"

namespace fdbench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int envNumber(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

struct Runs {
  std::vector<double> wall, cpu, start;
  std::vector<std::string> shas;
  int64_t peakKiB = 0, idleKiB = 0;
  std::vector<std::pair<std::string, double>> lastPhases;
  void add(const ProgramScan& s) {
    lastPhases = s.phases;
    idleKiB = std::max(idleKiB, s.idleKiB);
    wall.push_back(s.wallSeconds), cpu.push_back(s.cpuSeconds), start.push_back(s.startSeconds);
    shas.push_back(s.resultsSha);
    peakKiB = std::max(peakKiB, s.peakKiB);
  }
  bool sameResults() const { return std::all_of(shas.begin(), shas.end(), [&](const auto& s) { return s == shas[0]; }); }
};

void printRuns(const char* what, const Runs& r, int files) {
  const auto [wallLow, wallHigh] = std::minmax_element(r.wall.begin(), r.wall.end());
  const auto [cpuLow, cpuHigh] = std::minmax_element(r.cpu.begin(), r.cpu.end());
  std::printf("  %-34s scan %6.2f s wall (median of %zu, %.2f to %.2f; %.1f files/s), %6.2f s CPU (%.2f to %.2f); start "
              "%.3f s = %.2f %% of the scan\n", what, median(r.wall), r.wall.size(), *wallLow, *wallHigh,
              files / median(r.wall), median(r.cpu), *cpuLow, *cpuHigh, median(r.start), 100 * median(r.start) / median(r.wall));
  std::printf("    phases of the last:");
  for (const auto& [phase, secs] : r.lastPhases) std::printf(" \"%s\" %.2f s;", phase.c_str(), secs);
  std::printf("\n");
}

const Wallpapers* photos() {
  static const Wallpapers w = wallpapers(FENDRILO_BENCH_CACHE);
  if (!w.error.empty()) std::printf("  note:%s\n", w.error.c_str());
  return w.photos.empty() ? nullptr : &w;
}

// The real-photo library of the first two sections, with what it holds.
const PhotoLibrary* realLibrary() {
  const Wallpapers* w = photos();
  if (!w) return nullptr;
  static const PhotoLibrary lib = cameraLibrary(FENDRILO_BENCH_CACHE, *w, envNumber("FD_BENCH_CHOICES_SHOTS", 12));
  if (lib.root.empty()) return nullptr;
  std::printf("  %d files: %zu real photos, each as %d different shots at %d x %d (JPEG q90, one photo in four stored "
              "turned with its orientation tag), in %s\n",
              lib.files, w->photos.size(), lib.files / int(w->photos.size()), lib.width, lib.height, lib.root.c_str());
  std::fflush(stdout);
  return &lib;
}

// Scans are timed in alternating rounds, so that both sides see the same load of a shared
// machine; the median of each side is reported.
int rounds() { return envNumber("FD_BENCH_ROUNDS", 5); }

}  // namespace

FD_BENCH_SECTION(choicesoff, "choices-off",
                 "a level-2 scan of real camera-size photos with every choice off through the real program, against "
                 "another build's (FD_BASE_EXE): time and the results reply's SHA-256") {
  const PhotoLibrary* lib = realLibrary();
  if (!lib) return;
  // FD_BASE_EXE: the program as built before the choices came (or any other build to compare).
  const char* base = std::getenv("FD_BASE_EXE");
  const bool compare = base && *base;
  if (!compare) std::printf("  FD_BASE_EXE is not set: this build alone\n");
  scanWithProgram("", lib->root, 2);  // warms the page cache; not counted
  Runs ours, theirs;
  for (int round = 0; round < rounds(); ++round) {  // alternating, so that both see the same load
    ours.add(scanWithProgram("", lib->root, 2));
    if (compare) theirs.add(scanWithProgram(base, lib->root, 2));
  }
  printRuns("this build, choices off", ours, lib->files);
  std::printf("    results reply %s (every round the same: %s)\n", ours.shas[0].c_str(), ours.sameResults() ? "yes" : "NO");
  if (!compare) return;
  printRuns("FD_BASE_EXE", theirs, lib->files);
  std::printf("    results reply %s (every round the same: %s)\n", theirs.shas[0].c_str(), theirs.sameResults() ? "yes" : "NO");
  const double wallRatio = median(ours.wall) / median(theirs.wall), cpuRatio = median(ours.cpu) / median(theirs.cpu);
  // Judged on CPU time, the work done: other users of a shared machine move the wall times,
  // and the CPU times of one build's rounds still spread by a few per cent.
  const double slowestBase = *std::max_element(theirs.cpu.begin(), theirs.cpu.end());
  std::printf("  this build / FD_BASE_EXE: %.3f x wall, %.3f x CPU (target: no slower: this build's median CPU time "
              "within FD_BASE_EXE's rounds: %s)\n", wallRatio, cpuRatio, verdict(median(ours.cpu) <= slowestBase));
  std::printf("  results byte-equal: %s\n", verdict(ours.shas[0] == theirs.shas[0] && ours.sameResults() && theirs.sameResults()));
}

FD_BENCH_SECTION(choicescost, "choices-cost",
                 "a level-2 scan of real camera-size photos through the real program with \"upright\" and \"turns\" on, "
                 "against the same scan with them off") {
  const PhotoLibrary* lib = realLibrary();
  if (!lib) return;
  const fd::Json both = {{"upright", true}, {"turns", true}};
  scanWithProgram("", lib->root, 2);  // warms the page cache; not counted
  Runs off, on;
  for (int round = 0; round < rounds(); ++round) {
    off.add(scanWithProgram("", lib->root, 2));
    on.add(scanWithProgram("", lib->root, 2, both));
  }
  printRuns("choices off", off, lib->files);
  printRuns("\"upright\" and \"turns\" on", on, lib->files);
  const double wallRatio = median(on.wall) / median(off.wall), cpuRatio = median(on.cpu) / median(off.cpu);
  std::printf("  on / off: %.3f x wall, %.3f x CPU (target <= 1.15, in CPU time: %s)\n", wallRatio, cpuRatio,
              verdict(cpuRatio <= 1.15));
}

namespace {

struct Timed {
  double wall = -1, cpu = 0;  // seconds; wall -1 when a file failed to decode
};

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Decodes every file with libheif as the program's decoder does (one thread a picture, the
// files spread over `threads`), to the codec's own YCbCr planes or to interleaved RGB.
Timed heifDecodeSeconds(const std::vector<std::string>& files, int threads, bool toRgb) {
  heif_init(nullptr);
  const double cpu0 = processCpuSeconds();
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  const auto t0 = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < files.size();) {
        std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
        heif_context_set_max_decoding_threads(ctx.get(), 0);
        heif_image_handle* handle = nullptr;
        heif_image* img = nullptr;
        if (heif_context_read_from_memory_without_copy(ctx.get(), files[i].data(), files[i].size(), nullptr).code !=
                heif_error_Ok ||
            heif_context_get_primary_image_handle(ctx.get(), &handle).code != heif_error_Ok ||
            heif_decode_image(handle, &img, toRgb ? heif_colorspace_RGB : heif_colorspace_undefined,
                              toRgb ? heif_chroma_interleaved_RGB : heif_chroma_undefined, nullptr)
                    .code != heif_error_Ok)
          failed = true;
        if (img) heif_image_release(img);
        if (handle) heif_image_handle_release(handle);
      }
    });
  for (auto& t : pool) t.join();
  if (failed) return {};
  return {std::chrono::duration<double>(Clock::now() - t0).count(), processCpuSeconds() - cpu0};
}

std::vector<std::string> filesUnder(const std::string& root) {
  std::vector<std::string> bytes;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    bytes.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return bytes;
}

// What libheif's decode alone holds in memory: run in a process of its own, whose peak
// resident memory is the decode's, less what the process held before.
struct DecodeMemory {
  double perPictureKiB = 0;  // above what the process held before, for each picture in flight
  std::string text;
};

DecodeMemory heifDecodeMemory(const std::string& root) {
  const fdtest::ToolRun run = fdtest::runTool({"/proc/self/exe", "--heif-decode-child", root}, 600000);
  DecodeMemory m;
  double secs = 0, before = 0, peak = 0;
  if (run.code != 0 || std::sscanf(run.output.c_str(), "%lf %lf %lf", &secs, &before, &peak) != 3) {
    m.text = "the decode alone failed: " + run.output;
    return m;
  }
  m.perPictureKiB = (peak - before) / fd::workerCount();
  char text[256];
  std::snprintf(text, sizeof text, "libheif's decode to RGB alone, %d threads, in a process of its own: %.2f s, peak "
                "%.1f MiB, %.1f MiB above the process with the files read = %.1f MiB a picture in flight",
                fd::workerCount(), secs, peak / 1024, (peak - before) / 1024, m.perPictureKiB / 1024);
  m.text = text;
  return m;
}

}  // namespace

// The decode alone of the heic-rate section, in a fresh process: fendrilo_bench
// --heif-decode-child ROOT prints its seconds, and its resident memory in KiB before decoding
// and at its peak.
int heifDecodeChild(const char* root) {
  const std::vector<std::string> bytes = filesUnder(root);
  const int64_t before = residentKiB(getpid(), "VmHWM:");
  const double secs = heifDecodeSeconds(bytes, fd::workerCount(), true).wall;
  std::printf("%.3f %lld %lld\n", secs, (long long)before, (long long)residentKiB(getpid(), "VmHWM:"));
  return secs < 0;
}

FD_BENCH_SECTION(heicrate, "heic-rate",
                 "a scan of 24 MP HEIC photos with \"formats\" on through the real program: its rate against the HEVC "
                 "decode alone (libheif, same files, same threads) and its peak memory against four pictures in flight") {
  const Wallpapers* w = photos();
  if (!w) return;
  const PhotoLibrary lib = heicLibrary(FENDRILO_BENCH_CACHE, *w, envNumber("FD_BENCH_HEIC_FILES", 16));
  if (lib.root.empty()) return;
  const std::vector<std::string> bytes = filesUnder(lib.root);
  const int threads = fd::workerCount();
  double total = 0;
  for (const auto& b : bytes) total += double(b.size());
  std::printf("  %zu HEIC files of %d x %d (real photos enlarged; HEVC q70), %.1f MB in all, in %s; %d threads\n",
              bytes.size(), lib.width, lib.height, total / 1e6, lib.root.c_str(), threads);
  std::fflush(stdout);
  std::vector<double> native, rgb, nativeCpu, rgbCpu;
  Runs scans;
  const fd::Json formats = {{"formats", true}};
  scanWithProgram("", lib.root, 2, formats);  // warms the page cache; not counted
  for (int round = 0; round < rounds(); ++round) {  // alternating, so that all see the same load
    const Timed a = heifDecodeSeconds(bytes, threads, false), b = heifDecodeSeconds(bytes, threads, true);
    native.push_back(a.wall), nativeCpu.push_back(a.cpu);
    rgb.push_back(b.wall), rgbCpu.push_back(b.cpu);
    scans.add(scanWithProgram("", lib.root, 2, formats));
  }
  const double n = double(bytes.size());
  std::printf("  HEVC decode alone (YCbCr planes)  %6.2f s wall (median of %d) = %.2f files/s, %6.2f s CPU\n",
              median(native), rounds(), n / median(native), median(nativeCpu));
  std::printf("  decode to interleaved RGB         %6.2f s wall = %.2f files/s, %6.2f s CPU\n", median(rgb),
              n / median(rgb), median(rgbCpu));
  printRuns("scan, \"formats\" on", scans, int(bytes.size()));
  const double ratio = median(scans.wall) / median(native);
  std::printf("  scan / HEVC decode alone: %.2f x wall (target <= 1.5: %s), %.2f x CPU; scan / decode to RGB: %.2f x "
              "wall, %.2f x CPU\n", ratio, verdict(ratio <= 1.5), median(scans.cpu) / median(nativeCpu),
              median(scans.wall) / median(rgb), median(scans.cpu) / median(rgbCpu));
  // Four pictures in flight, as the decode alone holds one, on top of the program before its scan.
  const DecodeMemory alone = heifDecodeMemory(lib.root);
  std::printf("  %s\n", alone.text.c_str());
  const double fourKiB = double(scans.idleKiB) + 4 * alone.perPictureKiB;
  std::printf("  scan's peak resident memory %.1f MiB (%.1f MiB before the scan); four pictures in flight %.1f MiB "
              "(target: within: %s)\n", double(scans.peakKiB) / 1024, double(scans.idleKiB) / 1024, fourKiB / 1024,
              verdict(alone.perPictureKiB > 0 && double(scans.peakKiB) <= fourKiB));
  // For scale: the decoded planes and the RGB picture alone would be 4.5 bytes a pixel.
  std::printf("  (4:2:0 planes and the RGB picture alone: %.1f MiB a picture of %d x %d)\n",
              4.5 * double(lib.width) * double(lib.height) / 1048576, lib.width, lib.height);
}

}  // namespace fdbench

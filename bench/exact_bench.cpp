// Exact copies against jdupes: the whole executable (start, a level-0 scan, the results)
// timed beside `jdupes -r -q` on the same tree, warm and with the page cache dropped before
// each run. Bytes read come from the kernel's count for each process (/proc/PID/io).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "exact_trees.h"
#include "measure.h"
#include "registry.h"
#include "server/json_out.h"
#include "support/http.h"
#include "support/process.h"

namespace fdbench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kJdupes = "/usr/bin/jdupes";

struct ProcessIo {
  int64_t rchar = -1;      // bytes the process read through system calls
  int64_t readBytes = -1;  // bytes fetched from the disk for it
};

ProcessIo ioOf(pid_t pid) {
  ProcessIo io;
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  int64_t v = 0;
  while (in >> key >> v) {
    if (key == "rchar:") io.rchar = v;
    if (key == "read_bytes:") io.readBytes = v;
  }
  return io;
}

struct Run {
  double seconds = 0;
  ProcessIo io;
  int64_t sets = -1;  // sets of identical files reported; -1 when the run failed
};

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Starts Fendrilo, scans `root` for exact copies with the page's minimum size, and fetches
// the results. Nothing can be launched from its PATH, so no browser window opens. One
// keep-alive connection carries every request, as the page's do; the status is asked for
// every half millisecond, so that the end of the scan is seen within that of its coming.
Run runFendrilo(const std::string& root, const std::string& emptyPath) {
  Run r;
  const auto t0 = Clock::now();
  fdtest::Child app({{"PATH", emptyPath}});
  const int port = app.port();
  if (port <= 0) return r;
  fdtest::Connection c(port);
  const auto ask = [&](const std::string& method, const std::string& target, const std::string& body) {
    c.send(fdtest::requestText(port, method, target, body, method == "POST", "", true));
    return c.read().body;
  };
  const std::string body = fd::Json({{"roots", {root}}, {"level", 0}, {"minKB", 20}}).dump();
  if (ask("POST", "/api/scan", body) != "{\"ok\":\"1\"}\n") return r;
  while (ask("GET", "/api/status", "").find("\"running\":false") == std::string::npos)
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  const std::string results = ask("GET", "/api/results", "");
  r.seconds = since(t0);
  r.io = ioOf(app.pid());
  const fd::Json j = fd::Json::parse(results, nullptr, false);
  if (j.is_object() && j.contains("groups")) r.sets = j["groups"].is_array() ? int64_t(j["groups"].size()) : 0;
  return r;
}

// jdupes with its default checks, its list of sets read from a pipe.
Run runJdupes(const std::string& root) {
  Run r;
  int out[2];
  if (pipe(out) != 0) return r;
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(kJdupes, "jdupes", "-r", "-q", root.c_str(), (char*)nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string listing;
  char buf[65536];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) listing.append(buf, size_t(n));
  close(out[0]);
  siginfo_t info{};
  waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);  // ended but not reaped: its counts remain
  r.seconds = since(t0);
  r.io = ioOf(pid);
  waitpid(pid, nullptr, 0);
  if (info.si_code != CLD_EXITED || info.si_status != 0) return r;
  // Sets are runs of lines separated by blank ones.
  r.sets = 0;
  bool inSet = false;
  for (size_t at = 0, nl; at < listing.size(); at = nl + 1) {
    nl = listing.find('\n', at);
    if (nl == std::string::npos) nl = listing.size();
    const bool blank = nl == at;
    if (!blank && !inSet) ++r.sets;
    inSet = !blank;
  }
  return r;
}

// Empties the page cache: all of it when this process may (as root), else each file of the
// tree is asked out of it. Returns how it was done.
const char* dropCaches(const std::string& root) {
  sync();
  if (std::ofstream drop{"/proc/sys/vm/drop_caches"}; drop && (drop << "3" << std::flush)) return "drop_caches";
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const int fd = open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }
  return "posix_fadvise(POSIX_FADV_DONTNEED) on every file of the tree";
}

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

double mb(int64_t bytes) { return double(bytes) / 1e6; }

// Both programs on `root`, side by side: a warm round first, unmeasured, then `rounds` warm
// and `rounds` cold ones, each round alternating which program goes first.
void compare(const char* what, const std::string& root, const ExactTree& tree, const std::string& emptyPath,
             bool sameSize) {
  const int rounds = envInt("FD_BENCH_EXACT_ROUNDS", 7);
  std::printf("  %s: %lld files, %.1f MB; %lld files (%.1f MB) have a byte-identical twin, in %lld sets\n", what,
              (long long)tree.files, mb(tree.bytes), (long long)tree.twinFiles, mb(tree.twinBytes),
              (long long)tree.copySets);
  std::fflush(stdout);
  runFendrilo(root, emptyPath);
  runJdupes(root);
  const char* how = "";
  for (const bool cold : {false, true}) {
    std::vector<double> ours, theirs, ratios;
    std::vector<double> ourChars, ourDisk, theirChars, theirDisk;
    int64_t ourSets = -2, theirSets = -2;
    for (int i = 0; i < rounds; ++i) {
      Run f, j;
      for (int k = 0; k < 2; ++k) {
        if (cold) how = dropCaches(root);
        if ((i + k) % 2 == 0)
          f = runFendrilo(root, emptyPath);
        else
          j = runJdupes(root);
      }
      ours.push_back(f.seconds), theirs.push_back(j.seconds), ratios.push_back(f.seconds / j.seconds);
      ourChars.push_back(double(f.io.rchar)), ourDisk.push_back(double(f.io.readBytes));
      theirChars.push_back(double(j.io.rchar)), theirDisk.push_back(double(j.io.readBytes));
      // A set count that changes from run to run shows as -1.
      ourSets = ourSets == -2 || ourSets == f.sets ? f.sets : -1;
      theirSets = theirSets == -2 || theirSets == j.sets ? j.sets : -1;
    }
    const double a = median(ours), b = median(theirs);
    std::printf("    %-4s Fendrilo %.3f s, jdupes %.3f s (medians of %d): %.2f x; median of the rounds' ratios "
                "%.2f x (target <= 1.0)\n",
                cold ? "cold" : "warm", a, b, rounds, a / b, median(ratios));
    std::printf("         read: Fendrilo %.1f MB (%.1f MB from the disk), jdupes %.1f MB (%.1f MB from the disk)\n",
                median(ourChars) / 1e6, median(ourDisk) / 1e6, median(theirChars) / 1e6, median(theirDisk) / 1e6);
    std::printf("         sets found: Fendrilo %lld, jdupes %lld, in the tree %lld%s\n", (long long)ourSets,
                (long long)theirSets, (long long)tree.copySets, ourSets == tree.copySets ? "" : "  WRONG");
    if (!sameSize || cold) continue;
    // Files that share their size with every other one: only a twin's bytes are worth reading.
    const int64_t others = tree.files - tree.twinFiles - tree.marginFiles;
    const int64_t bound = tree.twinBytes + tree.marginBytes + others * 16 * 1024;
    const auto read = int64_t(median(ourChars));
    std::printf("         Fendrilo read %.2f MB; bound %.2f MB (the twins, the %lld white-margin scans, 16 KiB for each "
                "of the %lld others): %s\n",
                mb(read), mb(bound), (long long)tree.marginFiles, (long long)others, read <= bound ? "met" : "MISSED");
  }
  std::printf("    cold runs: the page cache emptied before each run by %s\n", how);
}

}  // namespace

FD_BENCH_SECTION(exact, "exact",
                 "exact copies: the whole program (start, level-0 scan, results) against jdupes, warm and cold, "
                 "on a photo tree and on a set of same-size scans") {
  if (access(kJdupes, X_OK) != 0) {
    std::printf("  %s is missing (make deps installs it)\n", kJdupes);
    return;
  }
  ScratchDir tmp("exact");
  const std::string emptyPath = (fs::path(tmp.path()) / "nothing-to-launch").string();
  fs::create_directories(emptyPath);
  const std::string photos = (fs::path(tmp.path()) / "photos").string();
  const std::string scans = (fs::path(tmp.path()) / "scans").string();
  const ExactTree photoTree = writeCopiedPhotos(photos, envInt("FD_BENCH_EXACT_PHOTOS", 3000));
  const ExactTree scanTree = writeSameSizeScans(scans, envInt("FD_BENCH_EXACT_SCANS", 200), 5, 10);
  compare("photos", photos, photoTree, emptyPath, false);
  compare("same-size scans", scans, scanTree, emptyPath, true);
}

}  // namespace fdbench

/*
 * Runs one scan through a freshly started process of the program over HTTP and measures it. The
 * child starts with PATH set to an empty scratch folder. It is pinged, and its idle memory and CPU
 * time are read before the scan request goes out. The status endpoint is then polled every 10 ms
 * until it reports no longer running, and each phase name seen is timed. Afterwards the CPU time
 * since the baseline and the peak memory come from /proc, and the results body is fetched and
 * hashed.
 */
#include "program_scan.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "measure.h"
#include "platform/sha256.h"
#include "support/http.h"
#include "support/process.h"

namespace fdbench {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// User and system time of every thread of the process, from /proc.
double processCpuSeconds(pid_t pid) {
  // An unreadable file gives empty text, no ')' and so 0 seconds.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');  // the command name may hold spaces
  if (close == std::string::npos) return 0;
  // Skipping ") " makes the first token field 3 (the state), which is why the count starts at 3.
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {  // fields 14 and 15, counted from 1
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  // Both fields are in clock ticks: utime 250 and stime 50 at 100 ticks per second give 3.0 s.
  return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace

// The first line starting with `key` is used, and stoll skips the padding and stops at " kB":
// "VmRSS:   51200 kB" gives 51200. If no line matches, the result is 0.
int64_t residentKiB(int pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size()));
  return 0;
}

ProgramScan scanWithProgram(const std::string& exe, const std::string& root, int level, const fd::Json& choices) {
  ProgramScan r;
  ScratchDir empty("program-path");  // no browser to start
  const auto started = Clock::now();
  fdtest::Child app({{"PATH", empty.path()}}, exe.empty() ? std::vector<std::string>{} : std::vector<std::string>{exe});
  const int port = app.port();
  // The start time is kept even when no port came, so a failed start still reports it with ok
  // false.
  r.startSeconds = secondsSince(started);
  if (port <= 0) return r;
  fdtest::post(port, "/api/ping");  // a program that hears from no page ends after a while
  fd::Json body = {{"roots", {root}}, {"level", level}, {"minKB", 0}};
  // The keys in `choices` are added last, so they can also replace roots, level or minKB.
  for (const auto& [k, v] : choices.items()) body[k] = v;
  r.idleKiB = residentKiB(app.pid(), "VmRSS:");
  // Taken before t0, so that cpuSeconds covers only the scan stretch.
  const double cpu0 = processCpuSeconds(app.pid());
  const auto t0 = Clock::now();
  if (fdtest::post(port, "/api/scan", body.dump()).status != 200) return r;
  for (;;) {
    const fd::Json s = fd::Json::parse(fdtest::get(port, "/api/status").body, nullptr, false);
    // Parsing with exceptions off turns a body that is not JSON into a non-object, which ends the
    // run with ok false.
    if (!s.is_object()) return r;
    // Progress texts carry a count: the phase is what comes before it.
    const std::string phase = s.value("phase", "").substr(0, s.value("phase", "").find_first_of("0123456789"));
    const double now = secondsSince(t0);
    // While a phase is open, its second holds its start time. When the next phase appears, that is
    // replaced by the duration: "hashing" seen at 0.5 s and then "grouping" at 2.0 s leaves
    // hashing at 1.5.
    if (r.phases.empty() || r.phases.back().first != phase) {
      if (!r.phases.empty()) r.phases.back().second = now - r.phases.back().second;
      r.phases.push_back({phase, now});
    }
    if (!s.value("running", false)) {
      // The last phase ends at the poll that sees running false.
      r.phases.back().second = now - r.phases.back().second;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  r.wallSeconds = secondsSince(t0);
  r.cpuSeconds = processCpuSeconds(app.pid()) - cpu0;
  // VmHWM is the peak since the process started, so it includes startup and idle memory as well.
  r.peakKiB = residentKiB(app.pid(), "VmHWM:");
  const fdtest::RawReply results = fdtest::get(port, "/api/results");
  r.resultsSha = fd::sha256Hex(results.body.data(), results.body.size());
  r.resultsBytes = results.body.size();
  // ok depends only on the results reply's status; the hash and size are recorded either way.
  r.ok = results.status == 200;
  return r;
}

}  // namespace fdbench

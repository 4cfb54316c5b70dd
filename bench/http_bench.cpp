// The HTTP layer of the real program: per-request latency on one keep-alive connection, and
// a burst of requests over many keep-alive connections at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "measure.h"
#include "registry.h"
#include "support/http.h"
#include "support/image_files.h"
#include "support/process.h"

namespace fdbench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// The threads of a process, from /proc.
int threadsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key)
    if (key == "Threads:") {
      int n = 0;
      in >> n;
      return n;
    }
  return -1;
}

std::string keptAlive(int port, const std::string& method, const std::string& target) {
  return fdtest::requestText(port, method, target, method == "POST" ? "{}" : "", method == "POST", "", true);
}

// Latencies in ms of `count` requests sent one after another on one connection.
std::vector<double> latencies(int port, const std::string& target, int count, int& errors) {
  fdtest::Connection c(port);
  const std::string req = keptAlive(port, "GET", target);
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    const bool sent = c.send(req);
    const fdtest::RawReply r = c.read();
    ms.push_back(msSince(t0));
    if (!sent || r.status != 200) ++errors;
  }
  return ms;
}

void report(const char* what, const std::vector<double>& ms) {
  std::printf("  %-34s n=%-5zu p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", what, ms.size(),
              percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0));
}

}  // namespace

FD_BENCH_SECTION(http, "http",
                 "latency on one keep-alive connection; 2,000 requests over 50 connections (target: "
                 "p99 of /api/status < 2 ms, no errors, threads back to idle)") {
  ScratchDir tmp("http");
  const fs::path photos = fs::path(tmp.path()) / "photos";
  const fs::path noPrograms = fs::path(tmp.path()) / "bin";  // PATH without browsers
  fs::create_directories(photos);
  fs::create_directories(noPrograms);
  const std::string photo = fdtest::makeJpeg(fdtest::patternImage(4000, 3000, 3), {.quality = 90});
  fdtest::writeFile((photos / "a.jpg").string(), photo);
  fdtest::writeFile((photos / "b.jpg").string(), photo);

  fdtest::Child app({{"PATH", noPrograms.string()}});
  const int port = app.port();
  if (port <= 0) {
    std::printf("  the program did not start\n");
    return;
  }
  fdtest::post(port, "/api/ping", "");
  fdtest::post(port, "/api/scan", "{\"roots\":[\"" + photos.string() + "\"],\"level\":0,\"minKB\":20}");
  while (fdtest::get(port, "/api/status").body.find("\"running\":true") != std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the browser launch task ends
  const int idle = threadsOf(app.pid());

  int errors = 0;
  latencies(port, "/api/status", 200, errors);  // warm-up
  report("/api/status, one connection", latencies(port, "/api/status", 2000, errors));
  report("/thumb of a 12 MP JPEG, one connection", latencies(port, "/thumb?id=0", 20, errors));
  std::printf("  errors: %d\n", errors);

  // 50 keep-alive connections at once, 40 requests each.
  constexpr int kConnections = 50, kEach = 40;
  std::atomic<bool> running{true};
  std::atomic<int> peak{0}, burstErrors{0};
  std::thread sampler([&] {
    while (running) {
      peak = std::max(peak.load(), threadsOf(app.pid()));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::vector<double>> perConn(kConnections);
  std::vector<std::thread> clients;
  const auto t0 = Clock::now();
  for (int i = 0; i < kConnections; ++i)
    clients.emplace_back([&, i] {
      int e = 0;
      perConn[size_t(i)] = latencies(port, "/api/status", kEach, e);
      burstErrors += e;
    });
  for (auto& t : clients) t.join();
  const double wall = msSince(t0);
  running = false;
  sampler.join();
  std::vector<double> all;
  for (const auto& v : perConn) all.insert(all.end(), v.begin(), v.end());
  report("/api/status, 50 connections", all);
  std::printf("  %d requests in %.0f ms, errors: %d\n", kConnections * kEach, wall, burstErrors.load());

  // The connections are closed: their threads end.
  int after = threadsOf(app.pid());
  for (int i = 0; i < 200 && after > idle; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    after = threadsOf(app.pid());
  }
  std::printf("  threads: %d idle, %d at peak, %d afterwards\n", idle, peak.load(), after);
  fdtest::post(port, "/api/quit", "");
  app.waitExit(5000);
}

}  // namespace fdbench

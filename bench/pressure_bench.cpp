// The server driven hard, in the figures a client sees: the page's requests beside slow
// bodies when threads are few, JSON requests beside stalled bodies, a burst of complete
// requests at the connection cap, thumbnails for many streaming clients, a half-closed
// client (the real program); and the results reply for many clients at once (a server in
// this program, with made-up results).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "measure.h"
#include "registry.h"
#include "support/descriptors.h"
#include "support/http.h"
#include "support/image_files.h"
#include "support/many_connections.h"
#include "support/process.h"
#include "support/results.h"
#include "support/test_server.h"

namespace fdbench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// "12.3 ms", or how long nothing came.
std::string waited(double ms, int timeoutMs) {
  char s[64];
  // A negative ms means replyMs got nothing back; the limit is printed in whole seconds, so 10000
  // shows as 10 s.
  if (ms < 0)
    std::snprintf(s, sizeof s, "no reply in %d s", timeoutMs / 1000);
  else
    std::snprintf(s, sizeof s, "%.1f ms", ms);
  return s;
}

// Sends the request and times its reply: -1 when none came in time.
double replyMs(fdtest::Connection& c, const std::string& request, int timeoutMs) {
  const auto t0 = Clock::now();
  if (!c.send(request)) return -1;
  // A read status of 0 is treated as no reply and gives -1, the same as a failed send. Otherwise
  // the time covers both sending and reading.
  return c.read(false, timeoutMs).status == 0 ? -1 : msSince(t0);
}

// Only the headers and the start of the framing are sent, for example Content-Length: 100 followed
// by a single {, so the server is left waiting for the rest of the body.
std::string stalled(int port, const std::string& target, const std::string& framing) {
  return "POST " + target + " HTTP/1.1\r\n" + fdtest::hostLine(port) + fdtest::markerLine() + framing;
}

std::map<std::string, std::string> noBrowsers(const fs::path& dir) {
  // The program's PATH holds only this freshly created bin folder, so any command looked up
  // through PATH is searched for there alone.
  fs::create_directories(dir / "bin");
  return {{"PATH", (dir / "bin").string()}};
}

int64_t statusBytes(const char* key) {
  // Reads a line of this process's own status, where values are given in kB, hence the × 1024.
  // Returns -1 when no line starts with the key.
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key)) * 1024;
  return -1;
}

// The page's requests with 39 bodies coming slowly, 40 threads allowed.
void threadLimit(const fs::path& dir) {
  std::printf("  40 threads allowed, 39 slow bodies in progress:\n");
  auto app = fdtest::startAsNobodyWithThreads(dir.string(), 40, noBrowsers(dir));
  // A null result is reported as needing root and a non-positive port as a failed start; in both
  // cases this part is skipped.
  if (!app) return void(std::printf("    (only root may start the program as another user: not measured)\n"));
  const int port = app->port();
  if (port <= 0) return void(std::printf("    (the program could not be started as another user: not measured)\n"));
  fdtest::Connection kept(port);
  // The kept connection makes one request before the slow bodies arrive, so the later measurement
  // on it uses a connection that is already established.
  replyMs(kept, fdtest::requestText(port, "GET", "/api/status", "", false, "", true), 5000);
  fdtest::ManyConnections slow(port, 39);
  slow.sendEach(stalled(port, "/api/scan", "Content-Length: 100\r\n\r\n{"));
  // The pause gives the server time to take up the stalled connections before any timing begins.
  std::this_thread::sleep_for(300ms);
  // GET / and POST /api/ping are each timed on a fresh connection and then on the kept one, giving
  // four measurements with a 10 s limit each.
  for (const bool fresh : {true, false})
    for (const auto& [method, target] : {std::pair{"GET", "/"}, std::pair{"POST", "/api/ping"}}) {
      // own keeps a fresh connection alive for the body of the loop; in the kept case it stays
      // null and c refers to kept.
      std::unique_ptr<fdtest::Connection> own = fresh ? std::make_unique<fdtest::Connection>(port) : nullptr;
      fdtest::Connection& c = fresh ? *own : kept;
      const double ms =
          replyMs(c, fdtest::requestText(port, method, target, "", method == std::string("POST"), "", true), 10000);
      std::printf("    %-4s %-10s on %-24s %s\n", method, target, fresh ? "a new connection" : "an open keep-alive one",
                  waited(ms, 10000).c_str());
    }
}

// The page's JSON requests with four chunked bodies stalled after their first chunk.
void stalledBodies(int port) {
  std::printf("  four chunked bodies stalled after their first chunk:\n");
  std::vector<std::unique_ptr<fdtest::Connection>> bodies;
  for (int i = 0; i < 4; ++i) {
    bodies.push_back(std::make_unique<fdtest::Connection>(port));
    // Each body announces a chunk of 0x400 = 1,024 bytes and sends exactly those bytes, but never
    // the chunk's closing line or the next size.
    bodies.back()->send(stalled(port, "/api/scan", "Transfer-Encoding: chunked\r\n\r\n400\r\n" + std::string(1024, ' ')));
  }
  // The pause lets the stalled bodies reach the server before the measured requests are sent.
  std::this_thread::sleep_for(300ms);
  for (const auto& [target, body] : {std::pair{"/api/scan", "{}"}, std::pair{"/api/delete", "{\"ids\":[]}"}}) {
    // Each measured POST uses a new connection of its own.
    fdtest::Connection c(port);
    const double ms = replyMs(c, fdtest::requestText(port, "POST", target, body), 10000);
    std::printf("    POST %-12s %s\n", target, waited(ms, 10000).c_str());
  }
}

// Bursts of complete requests with 520 requests in progress, and what 2,000 slow bodies cost.
void burstAtTheCap(const fs::path& dir) {
  {
    fdtest::Child app(noBrowsers(dir));
    // When the inner scope closes, this instance's Child and its 520 connections are destroyed
    // before the 2,000-body run starts against a new instance.
    const int port = app.port();
    fdtest::ManyConnections slow(port, 520);
    slow.sendEach(stalled(port, "/api/ping", "Content-Length: 2\r\n\r\n{"));
    std::this_thread::sleep_for(500ms);
    for (const int n : {6, 50}) {
      std::vector<std::unique_ptr<fdtest::Connection>> burst;
      for (int i = 0; i < n; ++i) burst.push_back(std::make_unique<fdtest::Connection>(port));
      for (auto& c : burst) c->send(fdtest::requestText(port, "GET", "/api/status"));
      int answered = 0;
      // The first reply gets up to 3 s and each later one 300 ms, because those have been waiting
      // alongside it; only status 200 counts as answered.
      for (size_t i = 0; i < burst.size(); ++i) answered += burst[i]->read(false, i == 0 ? 3000 : 300).status == 200;
      std::printf("  520 requests in progress, a burst of %2d complete GETs: %d answered\n", n, answered);
    }
  }
  fdtest::Child app(noBrowsers(dir));
  const int port = app.port();
  fdtest::ManyConnections slow(port, 2000);
  slow.sendEach(stalled(port, "/api/ping", "Content-Length: 2\r\n\r\n{"));
  std::this_thread::sleep_for(2s);
  // The count is taken after 2 s of waiting on the slow bodies.
  std::printf("  2,000 slow bodies: %zu closed without a reply\n", slow.endedByServer());
}

// Clients that each ask for the next thumbnail once the last is in.
void thumbnails(int port, int clients, std::chrono::seconds run) {
  std::mutex mu;
  std::vector<double> waits;
  std::vector<std::thread> threads;
  // Every client uses the same deadline; a request started just before it still completes and is
  // counted.
  const auto end = Clock::now() + run;
  for (int k = 0; k < clients; ++k)
    threads.emplace_back([&, k] {
      fdtest::Connection c(port);
      for (int i = 0; Clock::now() < end; ++i) {
        // Client k asks for ids (k + i) mod 2, so at any moment neighbouring clients are asking
        // for different thumbnails.
        const double ms = replyMs(c, fdtest::requestText(port, "GET", "/thumb?id=" + std::to_string((k + i) % 2), "",
                                                         false, "", true), 60000);
        std::lock_guard lock(mu);
        // A missing reply is recorded as the full 60 s limit, so it appears as the longest wait
        // instead of being dropped.
        waits.push_back(ms < 0 ? 60000 : ms);
      }
    });
  for (auto& t : threads) t.join();
  std::sort(waits.begin(), waits.end());
  // p50 is the element at size/2 of the sorted waits, for example the 51st of 100, and the longest
  // wait is the last element.
  std::printf("  %2d clients streaming thumbnails for %lld s: %zu served, p50 %.0f ms, longest %.0f ms\n", clients,
              (long long)run.count(), waits.size(), waits[waits.size() / 2], waits.back());
}

// A complete thumbnail request, then the client ends its sending.
void halfClose(int port) {
  fdtest::Connection c(port);
  c.send(fdtest::requestText(port, "GET", "/thumb?id=0", "", false, "", true));
  c.endSending();
  // The read happens after the client has ended sending, so the status and body size show whether
  // a half-closed connection still gets its thumbnail.
  const fdtest::RawReply r = c.read(false, 5000);
  std::printf("  a half-closed client: status %d, %zu bytes of thumbnail\n", r.status, r.body.size());
}

// The results reply for many clients: made-up results in a server in this process.
void resultsReply() {
  const int port = fdtest::testServerPort();
  fdtest::publishMadeUpResults(8000);
  // The first request is timed on its own, before any concurrent readers start.
  auto t0 = Clock::now();
  const size_t size = fdtest::get(port, "/api/results").body.size();
  std::printf("  results reply of %.1f MB (16,000 members): the first in %.0f ms\n", double(size) / 1e6, msSince(t0));

  // Ten at once for a new version of the results, while the status is asked every 2 ms.
  fdtest::publishMadeUpResults(8000);
  std::atomic<bool> done{false};
  // worstStatus is written only by the poller thread and read after that thread is joined, so it
  // needs no lock.
  double worstStatus = 0;
  std::thread status([&] {
    fdtest::Connection c(port);
    const std::string req = fdtest::requestText(port, "GET", "/api/status", "", false, "", true);
    while (!done) {
      worstStatus = std::max(worstStatus, replyMs(c, req, 30000));
      std::this_thread::sleep_for(2ms);
    }
  });
  // The 50 ms pause lets the poller start before the readers do.
  std::this_thread::sleep_for(50ms);
  t0 = Clock::now();
  std::vector<std::thread> readers;
  for (int i = 0; i < 10; ++i) readers.emplace_back([&] { fdtest::get(port, "/api/results"); });
  for (auto& r : readers) r.join();
  // tenMs runs until the last of the ten readers has joined.
  const double tenMs = msSince(t0);
  done = true;
  status.join();
  std::printf("  10 clients at once: all read in %.0f ms; /api/status waited at most %.1f ms\n", tenMs, worstStatus);

  // 400 that never read theirs.
  std::ofstream("/proc/self/clear_refs") << "5";
  const int64_t before = statusBytes("VmRSS:");
  {
    fdtest::ManyConnections idle(port, 400, 4096);
    idle.sendEach(fdtest::requestText(port, "GET", "/api/results"));
    // Waits up to 12,000 × 10 ms = 120 s for all 400 to be answered, stopping early once they are.
    for (int i = 0; i < 12000 && idle.answered() < 400; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(500ms);
    // Both figures come from statusBytes in bytes and are printed in MB of 10^6 bytes.
    std::printf("  400 clients that do not read: %zu answered, peak %.0f MB above the %.0f MB before", idle.answered(),
                double(statusBytes("VmHWM:") - before) / 1e6, double(before) / 1e6);
  }
  // By this point the scope holding the 400 connections has ended, so this later reading shows how
  // much memory the process still holds after they left.
  std::this_thread::sleep_for(1s);
  std::printf("; %.0f MB still held 1 s after they left\n", double(statusBytes("VmRSS:") - before) / 1e6);
}

}  // namespace

FD_BENCH_SECTION(pressure, "pressure",
                 "the server driven hard: page requests beside slow bodies with 40 threads, JSON requests beside "
                 "stalled bodies, bursts at the connection cap, thumbnails for 6 and 12 streaming clients (target: "
                 "longest wait 2 s), a half-closed client") {
  // The burst at the cap opens more than 2,000 connections, so the descriptor limit is raised
  // first; if that fails, a note is printed and the run continues.
  if (!fdtest::allowOpenFiles(6000)) std::printf("  (this program may not open 6,000 descriptors)\n");
  ScratchDir tmp("pressure");
  const fs::path dir = tmp.path();
  // Each part gets its own subfolder, so every program instance has a PATH folder of its own.
  threadLimit(dir / "threads");
  burstAtTheCap(dir / "cap");

  const fs::path photos = dir / "photos";
  fs::create_directories(photos);
  // a.jpg and b.jpg have the same bytes, which gives the scan two identical files to find before
  // thumbnails are requested.
  const std::string photo = fdtest::makeJpeg(fdtest::patternImage(4000, 3000, 3), {.quality = 90});
  fdtest::writeFile((photos / "a.jpg").string(), photo);
  fdtest::writeFile((photos / "b.jpg").string(), photo);
  fdtest::Child app(noBrowsers(dir / "app"));
  const int port = app.port();
  // The scan covers only the photos folder, with level 0 and a 20 KB minimum file size.
  fdtest::post(port, "/api/scan", "{\"roots\":[\"" + photos.string() + "\"],\"level\":0,\"minKB\":20}");
  // Polls every 50 ms until the status no longer contains "running":true, so the requests measured
  // below reach a server that has finished scanning.
  while (fdtest::get(port, "/api/status").body.find("\"running\":true") != std::string::npos)
    std::this_thread::sleep_for(50ms);
  stalledBodies(port);
  halfClose(port);
  // Each round streams for 15 s, so this part takes at least 30 s.
  for (const int clients : {6, 12}) thumbnails(port, clients, 15s);
  fdtest::post(port, "/api/quit", "");
  // The program is asked to quit over HTTP and given up to 5 s to exit before app goes out of
  // scope.
  app.waitExit(5000);
}

FD_BENCH_SECTION(results, "results-reply",
                 "the results reply of 16,000 made-up members for 10 clients at once and for 400 that do not read, "
                 "in a server in this program (target: /api/status waits under 50 ms; the 400 hold one reply)") {
  // 400 clients that do not read, along with the others, need more descriptors than the usual
  // limit; if the limit cannot be raised, this is only noted.
  if (!fdtest::allowOpenFiles(2000)) std::printf("  (this program may not open 2,000 descriptors)\n");
  resultsReply();
}

}  // namespace fdbench

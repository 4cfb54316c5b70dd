// Request bodies of the largest size, each built to cost the server as much as it can: the
// peak memory of the real program while it reads and handles one, against the body's size
// (target: under 4 times), and how long it takes.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "measure.h"
#include "registry.h"
#include "server/http_server.h"
#include "support/http.h"
#include "support/process.h"

namespace fdbench {
namespace {

using Clock = std::chrono::steady_clock;

// A figure of /proc/PID/status, in bytes.
int64_t procStatus(pid_t pid, const std::string& key) {
  // Reads lines such as "VmHWM:   81920 kB". atoll skips the spaces after the colon and stops at "
  // kB", so that line yields 81920 * 1024 = 83,886,080. It returns -1 when no line starts with the
  // key, including when the file cannot be opened.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::atoll(line.c_str() + key.size() + 1) * 1024;
  return -1;
}

// `piece` repeated between `head` and `tail` up to `size` bytes in all.
std::string filled(const std::string& head, const std::string& piece, const std::string& tail, size_t size) {
  // Example: head "{\"ids\":[" (8 bytes), piece "0," (2) and tail "0]}" (3) with size 67,108,864.
  // A piece is added only while head, pieces and tail still fit, so k = 33,554,426 pieces are
  // added and the result is 67,108,863 bytes. The result never exceeds `size` unless head and tail
  // alone do.
  std::string s = head;
  // Reserving the full size up front keeps the appends from reallocating a 64 MiB string again and
  // again.
  s.reserve(size);
  while (s.size() + piece.size() + tail.size() <= size) s += piece;
  return s + tail;
}

// The deletion of as many copies as fit, with the paths the page showed: every pair is kept.
std::string manyCopies(size_t size) {
  std::string ids = "{\"ids\":[", paths = ",\"paths\":[";
  // The 80-byte margin leaves room for one more id and one more path: 32 fixed characters, 7
  // digits, ".jpg", quotes and a comma come to 46 bytes. It also leaves room for the closing "}".
  // Both lists therefore always hold the same number of entries.
  for (size_t i = 0; ids.size() + paths.size() + 80 < size; ++i) {
    ids += std::to_string(i) + ",";
    paths += "\"/home/someone/Pictures/2019/IMG_" + std::to_string(1000000 + i) + ".jpg\",";
  }
  // The trailing comma of each list is overwritten to close it, giving
  // {"ids":[0,1,...],"paths":["...","..."]}.
  ids.back() = ']';
  paths.back() = ']';
  return ids + paths + "}";
}

// Ids count up from 0, so every id differs, unlike the one-digit body where each id is 0. The
// 24-byte margin keeps the last number, its comma and the closing "}" within `size`.
std::string distinctIds(size_t size) {
  std::string s = "{\"ids\":[";
  for (size_t i = 0; s.size() + 24 < size; ++i) s += std::to_string(i) + ",";
  s.back() = ']';
  return s + "}";
}

// Splits the body into 1 MiB (1,048,576-byte) chunks, each preceded by its length in hex and
// followed by CRLF. A 64 MiB body becomes 64 chunks headed "100000\r\n". The zero-length chunk
// ends the stream.
std::string chunked(const std::string& body) {
  std::string out;
  for (size_t at = 0; at < body.size(); at += 1 << 20) {
    const std::string piece = body.substr(at, 1 << 20);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out += size + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// `make` is called with the target size. `chunked` chooses Transfer-Encoding over Content-Length.
struct Body {
  const char* what;
  const char* route;
  std::function<std::string(size_t)> make;
  bool chunked = false;
};

}  // namespace

FD_BENCH_SECTION(bodies, "bodies",
                 "peak memory of the program for one 64 MiB body of each worst shape (target: < 4 x the "
                 "body), and its time") {
  // 64u << 20 = 67,108,864 bytes.
  constexpr size_t kSize = 64u << 20;
  // The "one long root" body subtracts 14 for its 11-byte head and 3-byte tail, so it is exactly
  // kSize bytes, as is the run of '[' characters.
  const Body bodies[] = {
      {"unclosed lists", "/api/scan", [](size_t n) { return std::string(n, '['); }},
      {"ids of one digit", "/api/delete", [](size_t n) { return filled("{\"ids\":[", "0,", "0]}", n); }},
      {"distinct ids", "/api/delete", distinctIds},
      {"roots that are not texts", "/api/scan", [](size_t n) { return filled("{\"roots\":[", "0,", "0]}", n); }},
      {"empty roots", "/api/scan", [](size_t n) { return filled("{\"roots\":[", "\"\",", "\"\"]}", n); }},
      {"one long root", "/api/scan", [](size_t n) { return "{\"roots\":[\"" + std::string(n - 14, 'a') + "\"]}"; }},
      {"many copies with their paths", "/api/delete", manyCopies},
      {"many copies with their paths, chunked", "/api/delete", manyCopies, true},
  };
  ScratchDir tmp("bodies");
  double worst = 0;
  std::string worstName;
  std::printf("  %-40s %10s %8s %8s\n", "body", "peak", "x size", "time");
  // Each body gets a fresh program, so each VmHWM peak belongs to that body alone.
  for (const auto& b : bodies) {
    // The body is built in this process before the program starts, so none of its memory counts
    // toward the server's figures.
    const std::string body = b.make(kSize);
    fdtest::Child app({{"PATH", tmp.path()}});
    const int port = app.port();
    // If the program does not start, the whole section ends, including the concurrent part below.
    if (port <= 0) {
      std::printf("  the program did not start\n");
      return;
    }
    // One request is answered before the baseline is read, so the baseline comes from a program
    // that is already serving.
    fdtest::post(port, "/api/ping", "");
    const int64_t before = procStatus(app.pid(), "VmRSS");
    std::string request = "POST " + std::string(b.route) + " HTTP/1.1\r\n" + fdtest::hostLine(port) +
                          fdtest::markerLine() + "Connection: close\r\n";
    request += b.chunked ? "Transfer-Encoding: chunked\r\n\r\n" + chunked(body)
                         : "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const auto t0 = Clock::now();
    const fdtest::RawReply r = fdtest::rawRequest(port, request);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // VmHWM is the highest resident size since the process started, so subtracting the baseline
    // leaves what reading and handling this body added.
    const int64_t peak = procStatus(app.pid(), "VmHWM") - before;
    // Example: 128 MiB of growth for a 64 MiB body gives 2.00x, within the target of 4.
    const double ratio = double(peak) / double(body.size());
    std::printf("  %-40s %7.0f MiB %7.2fx %7.2fs  %d %s", b.what, double(peak) / (1 << 20), ratio, seconds,
                r.status, r.body.substr(0, 60).c_str());
    // Flushing shows each body's line as soon as it finishes, even though a full run is long.
    std::fflush(stdout);
    // The comma operator makes both assignments happen only when a new worst ratio is found.
    if (ratio > worst) worst = ratio, worstName = b.what;
    fdtest::post(port, "/api/quit", "");
    // The program is waited for before the next body's program starts, so two never overlap.
    app.waitExit(5000);
  }
  std::printf("  worst: %s, %.2f x the body  [target < 4: %s]\n", worstName.c_str(), worst,
              worst < 4 ? "met" : "NOT met");

  // Several at once: no more than the budget's worth of bodies is read and parsed together.
  constexpr int kAtOnce = 6;
  const std::string body = manyCopies(kSize);
  fdtest::Child app({{"PATH", tmp.path()}});
  const int port = app.port();
  fdtest::post(port, "/api/ping", "");
  const int64_t before = procStatus(app.pid(), "VmRSS");
  const std::string request = "POST /api/delete HTTP/1.1\r\n" + fdtest::hostLine(port) + fdtest::markerLine() +
                              "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::vector<std::thread> clients;
  // Each thread writes only its own slot, so the vector needs no lock. Every thread reads the same
  // `request` without changing it.
  std::vector<int> statuses(kAtOnce);
  const auto t0 = Clock::now();
  for (int i = 0; i < kAtOnce; ++i)
    clients.emplace_back([&, i] { statuses[size_t(i)] = fdtest::rawRequest(port, request).status; });
  for (auto& c : clients) c.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  // The peak covers all six requests together and is compared with one body's size. A ratio near 6
  // would mean all six were held at once.
  const int64_t peak = procStatus(app.pid(), "VmHWM") - before;
  int ok = 0;
  // Only replies with status 200 are counted as answered.
  for (int s : statuses) ok += s == 200;
  std::printf("  %d of the largest at once: %.0f MiB at the peak (%.2f x one body), %.2fs, %d answered 200\n",
              kAtOnce, double(peak) / (1 << 20), double(peak) / double(body.size()), seconds, ok);
  fdtest::post(port, "/api/quit", "");
  app.waitExit(5000);
}

}  // namespace fdbench

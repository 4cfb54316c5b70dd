// The HTTP layer of the real program: per-request latency on one keep-alive connection, and
// a burst of requests over many keep-alive connections at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "measure.h"
#include "registry.h"
#include "support/http.h"
#include "support/image_files.h"
#include "support/process.h"

namespace fdbench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Elapsed milliseconds on the steady clock, which never jumps when the wall clock is changed, so a
// latency can't come out negative.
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
  // Reads the Linux status file word by word until the "Threads:" key and returns the number after
  // it, or -1 when the file can't be read or has no such key.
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
  // Builds the raw text of one request once, so every send in a loop reuses the same bytes; a POST
  // carries a "{}" body.
  return fdtest::requestText(port, method, target, method == "POST" ? "{}" : "", method == "POST", "", true);
}

// Latencies in ms of `count` requests sent one after another on one connection.
std::vector<double> latencies(int port, const std::string& target, int count, int& errors) {
  // One connection serves all `count` requests, so the timings leave out connecting.
  fdtest::Connection c(port);
  const std::string req = keptAlive(port, "GET", target);
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    const bool sent = c.send(req);
    const fdtest::RawReply r = c.read();
    // The time covers sending and reading the whole reply, and it is recorded even when the
    // request failed, so the error count has to be read alongside it.
    ms.push_back(msSince(t0));
    if (!sent || r.status != 200) ++errors;
  }
  return ms;
}

// Holds only the replies that arrived in full; requests that never got a reply are counted by the
// caller from the shortfall.
struct Burst {
  std::vector<double> ms;  // one latency per reply
  int errors = 0;
};

// `connections` keep-alive connections driven from this one thread: each sends its next
// request as soon as its reply is in. A client thread per connection would compete with the
// server's own threads for the two cores and measure the scheduler more than the server.
Burst burst(int port, int connections, int each) {
  namespace net = boost::asio;
  using tcp = net::ip::tcp;
  // Per-connection state: `in` gathers bytes over several reads until a whole reply is there,
  // `left` counts the requests still to send, and `sent` times the one in flight.
  struct Conn {
    explicit Conn(net::io_context& io) : sock(io) {}
    tcp::socket sock;
    std::string in;
    int left = 0;
    Clock::time_point sent;
    char buf[4096];
  };
  net::io_context io;
  Burst r;
  const std::string req = keptAlive(port, "GET", "/api/status");
  // Declared before either is assigned so that each can call the other from inside its completion
  // handler.
  std::function<void(Conn&)> sendNext, readMore;
  sendNext = [&](Conn& c) {
    c.sent = Clock::now();
    // The handler keeps the Conn's address, which stays put because every Conn sits behind a
    // unique_ptr, even while the vector grows.
    net::async_write(c.sock, net::buffer(req), [&, pc = &c](boost::system::error_code ec, size_t) {
      // A failed write ends that connection: it sends nothing more, and its remaining requests
      // show up as missing replies.
      if (ec) return void(++r.errors);
      readMore(*pc);
    });
  };
  readMore = [&](Conn& c) {
    c.sock.async_read_some(net::buffer(c.buf), [&, pc = &c](boost::system::error_code ec, size_t n) {
      Conn& c = *pc;
      if (ec) return void(++r.errors);
      c.in.append(c.buf, n);
      const size_t end = c.in.find("\r\n\r\n");
      const size_t cl = c.in.find("Content-Length: ");
      if (end == std::string::npos || cl == std::string::npos || cl > end) return readMore(c);
      // A reply is whole once its headers and Content-Length bytes of body are in: a header end at
      // 100 and a length of 42 give whole = 104 + 42 = 146.
      const size_t whole = end + 4 + size_t(std::atoi(c.in.c_str() + cl + 16));
      if (c.in.size() < whole) return readMore(c);
      r.ms.push_back(msSince(c.sent));
      if (c.in.compare(0, 12, "HTTP/1.1 200") != 0) ++r.errors;
      c.in.erase(0, whole);
      // The next request goes out only after the reply, so each connection has at most one request
      // in flight.
      if (--c.left > 0) sendNext(c);
    });
  };
  std::vector<std::unique_ptr<Conn>> conns;
  for (int i = 0; i < connections; ++i) {
    auto c = std::make_unique<Conn>(io);
    boost::system::error_code ec;
    // A connection that fails to connect counts as one error and is dropped, so none of its `each`
    // requests are sent.
    c->sock.connect({net::ip::make_address_v4("127.0.0.1"), uint16_t(port)}, ec);
    if (ec) {
      ++r.errors;
      continue;
    }
    // Turns off Nagle's delay, so a small request isn't held back waiting for more bytes.
    c->sock.set_option(tcp::no_delay(true), ec);
    c->left = each;
    conns.push_back(std::move(c));
  }
  for (auto& c : conns) sendNext(*c);
  // Runs every handler on this thread and returns once no operation is pending, that is when every
  // connection has finished or failed.
  io.run();
  return r;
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
  // An empty folder as PATH, so the program finds no browser to start.
  const fs::path noPrograms = fs::path(tmp.path()) / "bin";  // PATH without browsers
  fs::create_directories(photos);
  fs::create_directories(noPrograms);
  // The same bytes go to both files, making them exact copies; at 4000 × 3000 this is the 12 MP
  // JPEG timed through /thumb below.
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
  // Polls every 50 ms until the status no longer reports a running scan.
  while (fdtest::get(port, "/api/status").body.find("\"running\":true") != std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the browser launch task ends
  // The baseline that the thread count must fall back to after the burst.
  const int idle = threadsOf(app.pid());

  int errors = 0;
  // The warm-up timings are thrown away, but its errors still count.
  latencies(port, "/api/status", 200, errors);  // warm-up
  report("/api/status, one connection", latencies(port, "/api/status", 2000, errors));
  report("/thumb of a 12 MP JPEG, one connection", latencies(port, "/thumb?id=0", 20, errors));
  std::printf("  errors: %d\n", errors);

  // 50 keep-alive connections at once, 40 requests each.
  constexpr int kConnections = 50, kEach = 40;
  std::atomic<bool> running{true};
  std::atomic<int> peak{0};
  // Samples the thread count every 5 ms, so a peak shorter than that can go unseen.
  std::thread sampler([&] {
    while (running) {
      peak = std::max(peak.load(), threadsOf(app.pid()));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto t0 = Clock::now();
  const Burst b = burst(port, kConnections, kEach);
  const double wall = msSince(t0);
  running = false;
  sampler.join();
  report("/api/status, 50 connections", b.ms);
  // Errors are the failed replies plus the requests that never got one: 50 × 40 = 2,000, so 1,990
  // replies with 3 errors give 13.
  std::printf("  %zu requests in %.0f ms, errors: %d\n", b.ms.size(), wall, b.errors + kConnections * kEach - int(b.ms.size()));

  // The connections are closed: their threads end.
  int after = threadsOf(app.pid());
  // Waits at most 200 × 10 ms = 2 s for the count to drop back to the idle baseline.
  for (int i = 0; i < 200 && after > idle; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    after = threadsOf(app.pid());
  }
  std::printf("  threads: %d idle, %d at peak, %d afterwards\n", idle, peak.load(), after);
  fdtest::post(port, "/api/quit", "");
  app.waitExit(5000);
}

}  // namespace fdbench

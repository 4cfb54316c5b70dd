// The server driven hard, against the real listener on real sockets: a connection stays its
// request's while the cap makes room, a request with no thread to be had waits for one, stalled
// bodies hold only what they sent, a burst of complete requests at the cap is answered whole,
// and clients that do not read their results share one reply. (Run these under
// ThreadSanitizer too: `make test-tsan`.)
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scan/state.h"
#include "server/body_budget.h"
#include "server/connections.h"
#include "server/http_server.h"
#include "server/json_out.h"
#include "support/descriptors.h"
#include "support/http.h"
#include "support/many_connections.h"
#include "support/results.h"
#include "support/test_server.h"
#include "support/thread_refusals.h"

using namespace fdtest;
using namespace std::chrono_literals;

namespace {

template <class F>
bool eventually(F done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

std::string stalledBody(int port, const std::string& target, const std::string& framing) {
  return "POST " + target + " HTTP/1.1\r\n" + hostLine(port) + markerLine() + framing;
}

const std::string kNoFolder = "{\"error\":\"Önce en az bir klasör seç\"}\n";

}  // namespace

// The race of a refusal against the cap: a request refused while its header is read goes to a
// worker, which writes the refusal and lingers on the socket, while new connections make the
// registry close others for room. It must never close that one (under ThreadSanitizer: no
// report), nor a descriptor the worker still reads (the next connection's request lost).
TEST(ServerUnderPressure, ARefusedRequestKeepsItsConnectionWhileTheCapMakesRoom) {
  ASSERT_TRUE(allowOpenFiles(1300));
  const int port = testServerPort();
  Connection refused(port);
  ASSERT_TRUE(refused.send("GET /api/status HTTP/1.1\r\n" + hostLine(port)));  // its header not finished
  std::this_thread::sleep_for(50ms);
  ManyConnections idle(port, int(fd::kMaxConnections) - 1);
  ASSERT_TRUE(idle.connected());
  std::this_thread::sleep_for(fd::kSettle + 200ms);  // all taken in, and no longer new
  ASSERT_TRUE(refused.send("a line without a colon\r\n\r\n"));
  std::this_thread::sleep_for(50ms);  // refused: a worker writes the 400 and lingers
  Connection next(port);              // one past the cap: the oldest idle one makes room
  ASSERT_TRUE(next.send(requestText(port, "GET", "/api/status")));
  EXPECT_EQ(next.read(false, 5000).status, 200);
  const RawReply r = refused.read(false, 5000);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.header("connection"), "close");
  EXPECT_TRUE(refused.closedByServer());
  EXPECT_TRUE(eventually([&] { return idle.endedByServer() >= 1; }));
}

// When the system gives no thread, the request waits for one, read and unanswered, and is
// answered by the first thread to be had: never dropped, and never by the event thread.
TEST(ServerUnderPressure, ARequestWithNoThreadToBeHadWaitsForOne) {
  const int port = testServerPort();
  refuseThreadsAfter(0);
  Connection status(port), ping(port);
  ASSERT_TRUE(status.send(requestText(port, "GET", "/api/status", "", false, "", true)));
  ASSERT_TRUE(ping.send(requestText(port, "POST", "/api/ping", "")));
  EXPECT_EQ(status.read(false, 300).status, 0);
  refuseThreadsAfter(1);  // one thread to be had: it answers both, one after the other
  EXPECT_EQ(status.read(false, 5000).status, 200);
  EXPECT_EQ(ping.read(false, 5000).body, "ok");
  refuseThreadsAfter(-1);
  // The connection that was kept goes on.
  ASSERT_TRUE(status.send(requestText(port, "GET", "/api/status")));
  EXPECT_EQ(status.read().status, 200);
}

// Bodies announced large and stalled after their first bytes hold the room of what they sent:
// the page's own JSON requests are answered beside them.
TEST(ServerUnderPressure, StalledBodiesHoldOnlyWhatTheySent) {
  const int port = testServerPort();
  std::vector<std::unique_ptr<Connection>> stalled;
  for (const std::string framing :
       {"Transfer-Encoding: chunked\r\n\r\n400\r\n" + std::string(1024, ' '),
        "Transfer-Encoding: chunked\r\n\r\n4000000\r\n" + std::string(1024, ' '),
        "Content-Length: " + std::to_string(fd::kBodyLimit) + "\r\n\r\n" + std::string(1024, ' '),
        std::string("Transfer-Encoding: chunked\r\n\r\n10\r\n[[[[[[[[[[[[[[[[\r\n")}) {
    stalled.push_back(std::make_unique<Connection>(port));
    ASSERT_TRUE(stalled.back()->send(stalledBody(port, "/api/scan", framing)));
  }
  ASSERT_TRUE(eventually([] { return fd::bodyBudgetInUse() > 0; }));
  for (const auto& [target, body, reply] :
       {std::tuple{"/api/scan", "{\"roots\":[]}", kNoFolder},
        std::tuple{"/api/delete", "{\"ids\":[]}", std::string("{\"deleted\":0,\"fails\":null,\"freed\":0}\n")}}) {
    Connection page(port);
    ASSERT_TRUE(page.send(requestText(port, "POST", target, body)));
    EXPECT_EQ(page.read(false, 5000).body, reply) << target;
  }
  // Each stalled one holds its first step; the page's have given theirs back.
  EXPECT_TRUE(eventually([] { return fd::bodyBudgetInUse() <= 4u * 64 * 1024; })) << fd::bodyBudgetInUse();
  EXPECT_EQ(fd::bodyBudgetWaiting(), 0);
}

// Room is only given where every body in progress can still be finished: bodies that come
// side by side, a little at a time, never end up each waiting for room another holds.
namespace {
constexpr uint64_t kSideBySide = 40ull << 20;
}

TEST(ServerUnderPressure, BodiesComingSideBySideAllFinish) {
  constexpr uint64_t kSize = kSideBySide, kPiece = 1 << 20;
  struct Body {
    std::unique_ptr<fd::BodyLease> lease = std::make_unique<fd::BodyLease>(kSideBySide);
    uint64_t got = 0;
    bool waiting = false;
  };
  std::vector<Body> bodies(8);  // 320 MiB in all, more than the budget
  int finished = 0;
  for (int round = 0; round < 1000 && finished < int(bodies.size()); ++round)
    for (Body& b : bodies) {
      if (!b.lease || b.waiting) continue;
      if (!b.lease->cover(b.got + kPiece, [&b] { b.waiting = false; })) {
        b.waiting = true;
        continue;
      }
      EXPECT_LE(fd::bodyBudgetInUse(), fd::kBodyBudget);
      if ((b.got += kPiece) == kSize) {
        b.lease.reset();  // read whole and answered: its room goes to those that wait
        ++finished;
      }
    }
  EXPECT_EQ(finished, int(bodies.size()));
  EXPECT_EQ(fd::bodyBudgetInUse(), 0u);
}

// With more requests in progress than the cap, a burst of complete requests (a browser's
// parallel requests) is answered whole: a connection that has just come is read before it
// is judged idle. Idle connections still go first.
TEST(ServerUnderPressure, ABurstOfCompleteRequestsAtTheCapIsAnsweredWhole) {
  ASSERT_TRUE(allowOpenFiles(1400));
  const int port = testServerPort();
  ManyConnections idle(port, 10);
  std::this_thread::sleep_for(fd::kSettle + 100ms);
  ManyConnections slow(port, int(fd::kMaxConnections) + 8);
  ASSERT_TRUE(slow.sendEach(stalledBody(port, "/api/ping", "Content-Length: 2\r\n\r\n{")));
  std::vector<std::unique_ptr<Connection>> burst;
  for (int i = 0; i < 50; ++i) burst.push_back(std::make_unique<Connection>(port));
  for (auto& c : burst) ASSERT_TRUE(c->send(requestText(port, "GET", "/api/status")));
  int answered = 0;
  for (auto& c : burst) answered += c->read(false, 5000).status == 200;
  EXPECT_EQ(answered, 50);
  EXPECT_EQ(idle.endedByServer(), 10u);
  EXPECT_EQ(slow.endedByServer(), 0u);
}

namespace {

// A sanitizer's own memory would hide the program's.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif

int64_t peakResidentBytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  return -1;
}

}  // namespace

// Clients that ask for the results and do not read them share the one reply: what they hold
// of the program's memory is that reply and a thread each, not a reply each. The reply is the
// same document however it was put together.
TEST(ServerUnderPressure, ClientsThatDoNotReadShareOneResultsReply) {
  ASSERT_TRUE(allowOpenFiles(600));
  const int port = testServerPort();
  publishMadeUpResults(3000);  // a reply of about 3 MB, made in several parts
  std::string expected = "{\"groups\":[";
  {
    std::lock_guard lock(fd::stateMu);
    for (size_t i = 0; i < fd::allGroups.size(); ++i) {
      if (i > 0) expected += ',';
      fd::appendJson(expected, fd::toJson(*fd::allGroups[i]));
    }
  }
  expected += "],\"scanned\":6000}\n";
  ASSERT_GT(expected.size(), 2u << 20);

  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts from here
  const int64_t before = peakResidentBytes();
  constexpr int kClients = 100;
  {
    ManyConnections readers(port, kClients, 4096);
    ASSERT_TRUE(readers.sendEach(requestText(port, "GET", "/api/results")));
    EXPECT_TRUE(eventually([&] { return readers.answered() == size_t(kClients); }));
    std::this_thread::sleep_for(200ms);  // the writes have filled what the connections take
    // Meanwhile the status is not held up.
    EXPECT_EQ(get(port, "/api/status").status, 200);
    const int64_t held = peakResidentBytes() - before;
    if (kMemoryMeasured)
      EXPECT_LT(held, int64_t(3 * expected.size()) + (48 << 20))
        << "a reply of " << expected.size() << " bytes; " << kClients << " clients held " << held;
  }
  const std::string whole = get(port, "/api/results").body;
  EXPECT_EQ(whole.size(), expected.size());
  EXPECT_TRUE(whole == expected);
}

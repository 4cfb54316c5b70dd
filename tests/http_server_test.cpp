// The HTTP layer against requests a hostile web page or a careless client sends: each is
// answered at once and as HTTP/1.1 says, and the server carries on serving.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "server/body_budget.h"
#include "server/http_server.h"
#include "support/hostile_requests.h"
#include "support/http.h"
#include "support/results.h"
#include "support/tempdir.h"
#include "support/test_server.h"

using namespace fdtest;
namespace fs = std::filesystem;

TEST(HttpServer, HostileAndCarelessRequests) { expectHostileRequestsAnswered(testServerPort()); }

TEST(HttpServer, KeepAliveAndPipelining) { expectKeepAliveAndPipelining(testServerPort()); }

TEST(HttpServer, NoRangesOrCompressionOutsideTheFileResponder) {
  expectNoRangesOrCompression(testServerPort());
}

TEST(HttpServer, ManyConnectionsAtOnce) {
  const int port = testServerPort();
  std::vector<std::unique_ptr<Connection>> conns;
  for (int i = 0; i < 200; ++i) conns.push_back(std::make_unique<Connection>(port));
  for (auto& c : conns) ASSERT_TRUE(c->send(requestText(port, "GET", "/api/status", "", false, "", true)));
  for (auto& c : conns) EXPECT_EQ(c->read().status, 200);
}

TEST(HttpServer, ExpectContinueGetsTheBodyRead) {
  const int port = testServerPort();
  Connection c(port);
  ASSERT_TRUE(c.send("POST /api/ping HTTP/1.1\r\n" + hostLine(port) + markerLine() +
                     "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(c.send("{}"));
  const RawReply r = c.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok");
}

TEST(HttpServer, LargeFileToAPausingClientIsSentWhole) {
  TempDir t;
  std::string big(35 << 20, '\0');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = char(i / 4096);
  { std::ofstream(t / "big.jpg", std::ios::binary) << big; }
  publishFakeScan(t.path(), {{"big.jpg", -1, "x"}, {"copy.jpg", 10, "x"}});
  const int port = testServerPort();
  Connection c(port);
  ASSERT_TRUE(c.send(requestText(port, "GET", "/img?id=0", "", false, "", true)));
  // Nothing is read for a while: the server's writes block meanwhile and must not give up.
  std::this_thread::sleep_for(std::chrono::seconds(7));
  const RawReply r = c.read(false, 60000);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), big.size());
  EXPECT_TRUE(r.body == big);
  // And the connection is still good for the next request.
  ASSERT_TRUE(c.send(requestText(port, "GET", "/api/status", "", false, "", true)));
  EXPECT_EQ(c.read().status, 200);

  // A client that goes away in the middle of the file costs its connection only.
  {
    Connection gone(port);
    ASSERT_TRUE(gone.send(requestText(port, "GET", "/img?id=0", "", false, "", true)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(get(port, "/api/status").status, 200);
}

TEST(HttpServer, MebibytesOfFramingEndWith431) {
  const int port = testServerPort();
  const std::string head = "GET /api/status HTTP/1.1\r\n" + hostLine(port) + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string extensions = [] {
    std::string s;
    while (s.size() < (4u << 20)) s += "1;" + std::string(1000, 'e') + "\r\na\r\n";
    return s;
  }();
  const std::pair<const char*, std::string> cases[] = {
      {"4 MiB chunk extension", head + "1;e=" + std::string(4 << 20, 'e')},
      {"4 MiB trailer", head + "0\r\nX-T: " + std::string(4 << 20, 't')},
      {"4 MiB of chunks with 1 KB extensions", head + extensions},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    // A plain socket: sent from one thread while the reply is read on another.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::thread sender([s, &bytes = bytes] {
      for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = send(s, bytes.data() + at, std::min<size_t>(65536, bytes.size() - at), MSG_NOSIGNAL);
        if (n <= 0) break;  // the server has had enough
        at += size_t(n);
      }
    });
    timeval wait{10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string reply;
    char buf[4096];
    for (ssize_t n; reply.find("\r\n\r\n") == std::string::npos && (n = recv(s, buf, sizeof buf, 0)) > 0;)
      reply.append(buf, size_t(n));
    sender.join();
    close(s);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 431");
    EXPECT_NE(reply.find("Connection: close"), std::string::npos);
  }
  EXPECT_EQ(get(port, "/api/status").status, 200);
}

TEST(HttpServer, BodiesWaitUnreadForRoomInTheirBudget) {
  const int port = testServerPort();
  // Four bodies of the largest size, sent but for their last byte, hold the whole budget (an
  // announced size alone holds nothing).
  const std::string allButOne(fd::kBodyLimit - 1, ' ');
  std::vector<std::unique_ptr<Connection>> holders;
  for (uint64_t held = 0; held < fd::kBodyBudget; held += fd::kBodyLimit) {
    holders.push_back(std::make_unique<Connection>(port));
    ASSERT_TRUE(holders.back()->send("POST /api/reveal HTTP/1.1\r\n" + hostLine(port) + markerLine() +
                                     "Content-Length: " + std::to_string(fd::kBodyLimit) + "\r\n\r\n" +
                                     allButOne));
  }
  auto waitUntil = [](auto done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };
  ASSERT_TRUE(waitUntil([] { return fd::bodyBudgetInUse() == fd::kBodyBudget; }));

  // A small body waits its turn, with nothing of it read (not even told to go on).
  Connection next(port);
  ASSERT_TRUE(next.send("POST /api/scan HTTP/1.1\r\n" + hostLine(port) + markerLine() +
                        "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
  ASSERT_TRUE(waitUntil([] { return fd::bodyBudgetWaiting() == 1; }));
  // Requests without a body to read go on meanwhile.
  EXPECT_EQ(post(port, "/api/ping", "{}").body, "ok");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(fd::bodyBudgetWaiting(), 1);

  holders.pop_back();  // one client gives up: its room goes to the next in line
  ASSERT_TRUE(waitUntil([] { return fd::bodyBudgetWaiting() == 0; }));
  ASSERT_TRUE(next.send("{}"));
  const RawReply r = next.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"error\":\"Önce en az bir klasör seç\"}\n");
  holders.clear();
  EXPECT_TRUE(waitUntil([] { return fd::bodyBudgetInUse() == 0; }));
}

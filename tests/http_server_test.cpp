// The HTTP layer against requests a hostile web page or a careless client sends: each is
// answered at once and as HTTP/1.1 says, and the server carries on serving.
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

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

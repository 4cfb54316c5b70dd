#include "support/idle_connections.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "server/connections.h"
#include "support/http.h"
#include "support/many_connections.h"

namespace fdtest {

void expectPageServedPastIdleConnections(int port, int idle) {
  // A request in progress: its header is in, its body not yet.
  Connection busy(port);
  ASSERT_TRUE(busy.send("POST /api/ping HTTP/1.1\r\n" + hostLine(port) + markerLine() +
                        "Content-Length: 2\r\n\r\n{"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  ManyConnections socks(port, idle);
  ASSERT_TRUE(socks.connected());
  // The server takes them all in, closing the oldest idle ones to stay under its cap.
  const size_t mustEnd = size_t(idle) + 1 - fd::kMaxConnections;
  size_t ended = 0;
  for (int i = 0; i < 300 && (ended = socks.endedByServer()) < mustEnd; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GE(ended, mustEnd);

  Connection page(port);
  ASSERT_TRUE(page.send(requestText(port, "GET", "/", "", false)));
  const RawReply r = page.read(false, 1000);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<title>"), std::string::npos);
  Connection ping(port);
  ASSERT_TRUE(ping.send(requestText(port, "POST", "/api/ping", "")));
  EXPECT_EQ(ping.read(false, 1000).body, "ok");

  // A connection with a request in progress is never closed for room.
  ASSERT_TRUE(busy.send("}"));
  EXPECT_EQ(busy.read().body, "ok");
}

}  // namespace fdtest

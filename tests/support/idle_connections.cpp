#include "support/idle_connections.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "server/connections.h"
#include "support/http.h"

namespace fdtest {

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// The idle connections that the server has ended (it sent nothing, so an end is all there
// is to read).
size_t endedByServer(std::vector<std::unique_ptr<tcp::socket>>& socks) {
  size_t ended = 0;
  for (auto& s : socks) {
    boost::system::error_code ec;
    s->non_blocking(true, ec);
    char c;
    s->receive(net::buffer(&c, 1), tcp::socket::message_peek, ec);
    if (ec && ec != net::error::would_block && ec != net::error::try_again) ++ended;
  }
  return ended;
}

}  // namespace

void expectPageServedPastIdleConnections(int port, int idle) {
  // A request in progress: its header is in, its body not yet.
  Connection busy(port);
  ASSERT_TRUE(busy.send("POST /api/ping HTTP/1.1\r\n" + hostLine(port) + markerLine() +
                        "Content-Length: 2\r\n\r\n{"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  net::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> socks;
  for (int i = 0; i < idle; ++i) {
    auto s = std::make_unique<tcp::socket>(io);
    boost::system::error_code ec;
    s->connect({net::ip::make_address_v4("127.0.0.1"), uint16_t(port)}, ec);
    ASSERT_FALSE(ec) << "connection " << i << ": " << ec.message();
    socks.push_back(std::move(s));
  }
  // The server takes them all in, closing the oldest idle ones to stay under its cap.
  const size_t mustEnd = size_t(idle) + 1 - fd::kMaxConnections;
  size_t ended = 0;
  for (int i = 0; i < 300 && (ended = endedByServer(socks)) < mustEnd; ++i)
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

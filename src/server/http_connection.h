#pragma once
// One client connection as the server holds it, and the answering of one request on it.
// Internal to the server: with http_server.cpp and http_exchange.cpp, the only place that
// sees the HTTP library.
#include <cstdint>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "server/connections.h"
#include "server/http_server.h"

namespace fd {

class Router;

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;
using HeadParser = http::request_parser<http::empty_body>;

struct ClientConnection {
  ClientConnection(tcp::socket s, Connections& registry) : sock(std::move(s)), registry(registry) {}
  ~ClientConnection() { registry.remove(id); }  // before the socket closes
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  tcp::socket sock;
  Connections& registry;
  Connections::Id id = 0;
  // No line of a request (its header, a chunk's size line, a trailer) can be longer.
  boost::beast::flat_buffer buf{kHeaderLimit};
  std::optional<HeadParser> head;  // the request whose header is read or answered
  uint64_t headerBytes = 0;
};

// How reading a request's header or body ended.
enum class ReadEnd { Done, Gone, TooLarge, FramingTooLong, Bad };
ReadEnd readEnd(const error_code& ec);

// Answers the request whose header `c.head` holds: reads its body, runs its route, writes
// the reply. Blocking, on a worker thread; false when the connection cannot carry on.
bool answerRequest(ClientConnection& c, const Router& router, bool mayKeepAlive);

// Answers a request that could not be read (413, 431 or 400), stops sending and takes the
// client's last bytes for a moment, so that the answer is not lost. Blocking; the caller
// then closes the connection.
void refuseUnread(tcp::socket& sock, ReadEnd end);

}  // namespace fd

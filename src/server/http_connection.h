#pragma once
// One client connection as the server holds it, and the reading and answering of one
// request on it. Internal to the server: with http_server.cpp, http_request.cpp and
// http_exchange.cpp, the only place that sees the HTTP library.
//
// The event thread reads a request (its header, the guard's verdict, its body) without ever
// blocking; then a worker answers it with blocking writes. The connection belongs to the
// request from the moment its header is in until the worker hands it back.
#include <cstdint>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "server/body_budget.h"
#include "server/connections.h"
#include "server/http.h"
#include "server/http_server.h"

namespace fd {

class Router;
struct Route;

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

// A request body as it is read: kept for the routes that read theirs, growing only within the
// room its lease holds; counted and dropped for the others.
struct RequestBody {
  struct value_type {
    std::string text;                 // what is kept
    uint64_t size = 0;                // the bytes of body that came
    const BodyLease* room = nullptr;  // set: kept
  };
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& v) : v_(v) {}
    void init(const boost::optional<uint64_t>&, error_code& ec) { ec = {}; }
    template <class Buffers>
    size_t put(const Buffers& buffers, error_code& ec) {
      ec = {};
      const size_t n = net::buffer_size(buffers);
      v_.size += n;
      if (v_.room) {
        makeRoom(v_.text, n, v_.room->held());
        for (const auto b : boost::beast::buffers_range_ref(buffers))
          v_.text.append(static_cast<const char*>(b.data()), b.size());
      }
      return n;
    }
    void finish(error_code& ec) { ec = {}; }

   private:
    value_type& v_;
  };
  // Makes `text` able to take `n` more bytes, doubling its capacity but never past `held`.
  static void makeRoom(std::string& text, size_t n, uint64_t held);
};

using HeadParser = http::request_parser<http::empty_body>;
using BodyParser = http::request_parser<RequestBody>;

// How reading a request's header or body ended.
enum class ReadEnd { Done, Gone, TooLarge, FramingTooLong, Bad };
ReadEnd readEnd(const error_code& ec);

// One request, from its header to its answer.
struct Exchange {
  Request req;
  unsigned version = 11;
  bool keepAlive = false;
  const Route* route = nullptr;  // null: `early` is the whole answer
  Reply early;                   // the router's own answer (301, 403, 404, OPTIONS)
  ReadEnd refusal = ReadEnd::Done;  // else it could not be read: 400, 413 or 431, then the end
  std::optional<BodyLease> lease;  // the room its body takes, until it has been answered
  bool continueOwed = false;       // "100 Continue" is written once its body has room
  std::optional<BodyParser> body;  // while its body is read
  uint64_t consumed = 0, chunks = 0;  // framing: bytes parsed, and chunks begun
  std::function<void(uint64_t, boost::beast::string_view, error_code&)> countChunk;  // the parser keeps a reference
};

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
  std::optional<HeadParser> head;  // while the header is read
  uint64_t headerBytes = 0;
  std::optional<Exchange> x;  // the request in progress
};

// Reading, on the event thread (http_request.cpp).

// The request of the header in `c.head`, with the router's verdict on it: the exchange
// begins. Its route is null when the answer is known from the header alone.
Exchange& beginExchange(ClientConnection& c, const Router& router);

enum class BodyStep { NeedBytes, NeedRoom, Done, Failed };
// Starts reading the body of the exchange's admitted request.
void beginBody(ClientConnection& c);
// Parses what has come of the body, within the room held for it; on NeedRoom, `retry` is
// called once room may have come free; on Failed, `failure` says why.
BodyStep feedBody(ClientConnection& c, ReadEnd& failure, const std::function<void()>& retry);

// Answering, on a worker (http_exchange.cpp): false when the connection cannot carry on.
bool answerExchange(ClientConnection& c);

}  // namespace fd

// Answering one request that the event thread has read: its route run, its reply written,
// all with blocking writes on a worker thread.
#include <chrono>
#include <thread>

#include <boost/asio/write.hpp>

#include "server/http_connection.h"
#include "server/replies.h"
#include "server/router.h"

namespace fd {

namespace {

// An interim reply that an HTTP/1.1 client passes over (it may come unasked): written to a
// client that has ended its sending, to learn whether it still listens.
constexpr std::string_view kStillThere = "HTTP/1.1 100 Continue\r\n\r\n";

// Whether the client has gone: its connection was reset, or a write to it failed. A client
// that has only ended its sending (a half-close, once its request is out) still wants the
// reply; one that has closed for good answers a write with a reset, so an HTTP/1.1 client
// that has ended its sending is written the interim reply once, and the reset it draws
// tells. Takes nothing from the connection.
bool clientGone(tcp::socket& sock, unsigned version, bool& probed) {
  error_code ec, ignored;
  sock.non_blocking(true, ignored);
  char c;
  sock.receive(net::buffer(&c, 1), tcp::socket::message_peek, ec);
  bool gone = false;
  if (ec == net::error::eof) {
    if (version >= 11 && !probed) {
      probed = true;
      net::write(sock, net::buffer(kStillThere), ec);
      gone = ec && ec != net::error::would_block;
    }
    // A reset that comes after the end of the client's sending shows as an error of the
    // socket, not of the read.
    net::detail::socket_option::integer<BOOST_ASIO_OS_DEF(SOL_SOCKET), SO_ERROR> error;
    if (!gone) {
      sock.get_option(error, ec);
      gone = !ec && error.value() != 0;
    }
  } else {
    gone = ec && ec != net::error::would_block && ec != net::error::try_again &&
           ec != net::error::interrupted;
  }
  sock.non_blocking(false, ignored);
  return gone;
}

bool statusHasBody(int status) { return status >= 200 && status != 204 && status != 304; }

template <class Body>
void startReply(http::response<Body>& m, unsigned version, const Reply& res) {
  m.version(version);
  m.result(unsigned(res.status));
  for (const auto& h : res.headers) m.insert(h.name, h.value);
}

// Writes the reply; false when the connection cannot carry on (a write failed, or a
// streamed body was cut short).
bool send(tcp::socket& sock, const Request& req, unsigned version, Reply& res, bool keepAlive) {
  const bool withBody = statusHasBody(res.status);
  const bool headOnly = req.method == "HEAD";
  error_code ec;
  if (!res.stream) {  // header and body in one write
    http::response<http::string_body> m;
    startReply(m, version, res);
    if (withBody) m.content_length(res.body.size());
    if (withBody && !headOnly) m.body() = std::move(res.body);
    m.keep_alive(keepAlive);
    http::write(sock, m, ec);
    return !ec && keepAlive;
  }

  http::response<http::empty_body> head;
  startReply(head, version, res);
  const bool chunked = res.streamLength < 0 && version >= 11;
  if (withBody) {
    if (chunked)
      head.chunked(true);
    else if (res.streamLength >= 0)
      head.content_length(uint64_t(res.streamLength));
    else
      keepAlive = false;  // HTTP/1.0 has no chunks: the end of the connection ends the body
  }
  head.keep_alive(keepAlive);
  http::response_serializer<http::empty_body> sr{head};
  http::write_header(sock, sr, ec);
  if (ec) return false;
  if (!withBody || headOnly) return keepAlive;
  const BodySink sink = [&](const char* data, size_t n) {
    if (n == 0) return true;
    if (chunked)
      net::write(sock, http::make_chunk(net::const_buffer(data, n)), ec);
    else
      net::write(sock, net::const_buffer(data, n), ec);
    return !ec;
  };
  if (!res.stream(sink) || ec) return false;
  if (chunked) net::write(sock, http::make_chunk_last(), ec);
  return !ec && keepAlive;
}

// A close while the client is still sending would reset the connection and could take our
// reply with it: stop sending, then read and drop what comes for a short while first. The
// caller closes the socket.
void lingerBeforeClose(tcp::socket& sock) {
  error_code ec;
  sock.shutdown(tcp::socket::shutdown_send, ec);
  sock.non_blocking(true, ec);
  char sink[16384];
  size_t dropped = 0;
  for (int idle = 0; !ec && idle < 20 && dropped < (1u << 20);) {
    const size_t n = sock.read_some(net::buffer(sink), ec);
    if (ec == net::error::would_block) {
      ec = {};
      ++idle;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    dropped += n;
  }
}

void sendError(tcp::socket& sock, int status, const char* text) {
  Reply res;
  plainError(res, status, text);
  Request req;  // not a HEAD: the text goes out
  send(sock, req, 11, res, false);
  lingerBeforeClose(sock);
}

// Answers a request that could not be read (413, 431 or 400), stops sending and takes the
// client's last bytes for a moment, so that the answer is not lost. The caller then closes
// the connection.
void refuseUnread(tcp::socket& sock, ReadEnd end) {
  switch (end) {
    case ReadEnd::Done:
    case ReadEnd::Gone: return;
    case ReadEnd::TooLarge: return sendError(sock, 413, "413 Request Entity Too Large");
    case ReadEnd::FramingTooLong: return sendError(sock, 431, "431 Request Header Fields Too Large");
    case ReadEnd::Bad: return sendError(sock, 400, "400 Bad Request");
  }
}

}  // namespace

bool answerExchange(ClientConnection& c) {
  Exchange& x = *c.x;
  if (x.refusal != ReadEnd::Done) {
    refuseUnread(c.sock, x.refusal);
    return false;
  }
  bool probed = false;
  x.req.goneProbe = [&c, &x, &probed] { return clientGone(c.sock, x.version, probed); };
  Reply res = std::move(x.early);
  if (x.route) x.route->handler(x.req, res);
  if (res.abandon) return false;
  if (send(c.sock, x.req, x.version, res, x.keepAlive)) return true;
  // What the reply and the request held (a thumbnail slot, the room of a body) goes before
  // the linger, which may take a second.
  res = Reply{};
  x.req = Request{};
  x.lease.reset();
  lingerBeforeClose(c.sock);
  return false;
}

}  // namespace fd

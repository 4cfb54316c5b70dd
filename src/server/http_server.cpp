// The one place that knows the HTTP library (Boost.Beast on Asio): it reads requests into
// our own records, asks the router, and writes our replies.
#include "server/http_server.h"

#include <chrono>
#include <limits>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include "platform/net.h"
#include "server/http.h"
#include "server/replies.h"
#include "server/router.h"

namespace fd {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

struct Listener::State {
  net::io_context io;
  tcp::acceptor acceptor{io};
  int port = -1;

  bool open(int port) {
    error_code ec;
    if (acceptor.is_open()) acceptor.close(ec);
    acceptor.open(tcp::v4(), ec);
    if (ec) return false;
    setListenSocketOptions(std::uintptr_t(acceptor.native_handle()));
    acceptor.bind({net::ip::make_address_v4("127.0.0.1"), uint16_t(port)}, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return false;
    this->port = acceptor.local_endpoint(ec).port();
    return !ec;
  }
};

Listener::Listener(int preferredPort) : state_(std::make_unique<State>()) {
  if (preferredPort > 0 && state_->open(preferredPort)) return;
  if (!state_->open(0)) state_->port = -1;
}

Listener::~Listener() = default;
bool Listener::ok() const { return state_->port > 0; }
int Listener::port() const { return state_->port; }

namespace {

using HeadParser = http::request_parser<http::empty_body>;

Request toRequest(const HeadParser& p) {
  const auto& m = p.get();
  Request req;
  req.method = std::string(m.method_string());
  req.target = std::string(m.target());
  const size_t q = req.target.find('?');
  req.path = percentDecode(std::string_view(req.target).substr(0, q), false);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  for (const auto& f : m) req.headers.push_back({std::string(f.name_string()), std::string(f.value())});
  return req;
}

// What HTTP/1.1 requires us to turn away before any route sees the request: a repeated
// Host, and a body whose length cannot be told (a transfer coding that does not end in
// chunked). A repeated or contradicting Content-Length the parser has refused already.
bool framingOk(const HeadParser& p) {
  const auto& m = p.get();
  if (m.count(http::field::host) > 1) return false;
  if (m.count(http::field::transfer_encoding) > 0 && !m.chunked()) return false;
  return true;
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
// reply with it: stop sending, then read and drop what comes for a short while first.
void lingeringClose(tcp::socket& sock) {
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
  sock.close(ec);
}

void sendError(tcp::socket& sock, int status, const char* text) {
  Reply res;
  plainError(res, status, text);
  Request req;  // not a HEAD: the text goes out
  send(sock, req, 11, res, false);
  lingeringClose(sock);
}

// Serves one connection's requests in turn until either side ends it, or only its first
// request when it runs on the accepting thread.
void serveConnection(tcp::socket sock, const Router& router, bool firstOnly) {
  error_code ec;
  sock.set_option(tcp::no_delay(true), ec);  // small replies go out at once
  boost::beast::flat_buffer buf;
  for (;;) {
    HeadParser hp;
    hp.header_limit(uint32_t(kHeaderLimit));
    // The limit applies once the guard has passed the request. (Not boost::none: this Beast
    // compares a length against "no limit" as if it were below every number.)
    hp.body_limit(std::numeric_limits<uint64_t>::max());
    http::read_header(sock, buf, hp, ec);
    if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
        ec == net::error::connection_reset || ec == net::error::eof)
      return;
    if (ec == http::error::header_limit) return sendError(sock, 431, "431 Request Header Fields Too Large");
    if (ec || !framingOk(hp)) return sendError(sock, 400, "400 Bad Request");

    Request req = toRequest(hp);
    const unsigned version = hp.get().version();
    bool keepAlive = hp.get().keep_alive() && !firstOnly;
    Reply res;
    const Handler* handler = router.admit(req, res);
    if (handler) {
      if (hp.content_length() && *hp.content_length() > kBodyLimit)
        return sendError(sock, 413, "413 Request Entity Too Large");
      if (!hp.is_done()) {
        if (boost::beast::iequals(hp.get()[http::field::expect], "100-continue")) {
          http::response<http::empty_body> go{http::status::continue_, version};
          http::write(sock, go, ec);
          if (ec) return;
        }
        http::request_parser<http::string_body> bp{std::move(hp)};
        bp.body_limit(kBodyLimit);
        http::read(sock, buf, bp, ec);
        if (ec == http::error::body_limit) return sendError(sock, 413, "413 Request Entity Too Large");
        if (ec) return sendError(sock, 400, "400 Bad Request");
        req.body = std::move(bp.get().body());
      }
      (*handler)(req, res);
    } else if (!hp.is_done()) {
      keepAlive = false;  // refused with its body unread: the connection cannot go on
    }
    if (!send(sock, req, version, res, keepAlive)) return lingeringClose(sock);
  }
}

bool transient(const error_code& ec) {
  return ec == net::error::connection_aborted || ec == net::error::no_descriptors ||
         ec == net::error::no_buffer_space || ec == net::error::no_memory ||
         ec == net::error::interrupted || ec == net::error::try_again ||
         ec == net::error::would_block;
}

}  // namespace

void Listener::serve(const Router& router) {
  for (;;) {
    error_code ec;
    tcp::socket sock(state_->io);
    state_->acceptor.accept(sock, ec);
    if (ec) {
      if (!transient(ec)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // out of descriptors: let some close
      continue;
    }
    auto conn = std::make_shared<tcp::socket>(std::move(sock));
    try {
      std::thread([conn, &router] { serveConnection(std::move(*conn), router, false); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: answer it here rather than drop it, then go on accepting.
      serveConnection(std::move(*conn), router, true);
    }
  }
}

}  // namespace fd

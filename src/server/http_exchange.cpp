// Answering one request whose header has arrived: its body read (kept, or counted and
// dropped), its route run, its reply written; all with blocking reads and writes on a
// worker thread.
#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>

#include "server/body_budget.h"
#include "server/http.h"
#include "server/http_connection.h"
#include "server/replies.h"
#include "server/router.h"

namespace fd {

namespace {

// The framing of one request (its header, the size lines of its chunks with their
// extensions, its trailers) may take this much, plus a few bytes for each chunk.
constexpr uint64_t kFramingLimit = kHeaderLimit;
constexpr uint64_t kFramingPerChunk = 32;

// A body that is read and counted, then dropped: the routes that ignore theirs.
struct DroppedBody {
  struct value_type {
    uint64_t size = 0;
  };
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& v) : v_(v) {}
    void init(const boost::optional<uint64_t>&, error_code& ec) { ec = {}; }
    template <class Buffers>
    size_t put(const Buffers& b, error_code& ec) {
      ec = {};
      const size_t n = net::buffer_size(b);
      v_.size += n;
      return n;
    }
    void finish(error_code& ec) { ec = {}; }

   private:
    value_type& v_;
  };
};

uint64_t bodySize(const std::string& body) { return body.size(); }
uint64_t bodySize(const DroppedBody::value_type& body) { return body.size; }

// The origin form of a target sent in absolute form ("http://host:port/path?q"), with the
// host and port apart; nullopt for any other form.
std::optional<std::pair<std::string, std::string>> absoluteForm(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() < scheme.size() || !sameName(target.substr(0, scheme.size()), scheme)) continue;
    const std::string_view rest = target.substr(scheme.size());
    const size_t end = std::min(rest.find('/'), rest.find('?'));
    const std::string_view authority = rest.substr(0, end);
    std::string origin(end == std::string_view::npos ? "" : rest.substr(end));
    if (origin.empty() || origin[0] != '/') origin.insert(0, "/");
    return std::pair{std::string(authority), origin};
  }
  return std::nullopt;
}

Request toRequest(const HeadParser& p) {
  const auto& m = p.get();
  Request req;
  req.method = std::string(m.method_string());
  req.target = std::string(m.target());
  std::string_view origin = req.target;
  const auto absolute = absoluteForm(req.target);
  if (absolute) {
    req.targetAuthority = absolute->first;
    origin = absolute->second;
  }
  const size_t q = origin.find('?');
  req.path = percentDecode(origin.substr(0, q), false);
  if (q != std::string::npos) req.query = std::string(origin.substr(q + 1));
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

// Whether the client has closed its end: a look at the socket that takes nothing from it.
bool peerClosed(tcp::socket& sock) {
  error_code ec, ignored;
  sock.non_blocking(true, ec);
  char c;
  sock.receive(net::buffer(&c, 1), tcp::socket::message_peek, ec);
  sock.non_blocking(false, ignored);
  return ec && ec != net::error::would_block && ec != net::error::try_again &&
         ec != net::error::interrupted;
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

// Reads the rest of a request whose header `parser` holds, counting its framing against
// one budget after every read. The body goes where the parser's body type puts it.
template <class Body>
ReadEnd readBody(tcp::socket& sock, boost::beast::flat_buffer& buf,
                 http::request_parser<Body>& parser, uint64_t headerBytes) {
  uint64_t chunks = 0;
  auto countChunk = [&](uint64_t, boost::beast::string_view, error_code&) { ++chunks; };
  parser.on_chunk_header(countChunk);
  parser.eager(true);
  uint64_t consumed = headerBytes;
  for (;;) {
    error_code ec;
    if (buf.size() > 0) {
      const size_t used = parser.put(buf.data(), ec);
      buf.consume(used);
      consumed += used;
      if (consumed - bodySize(parser.get().body()) > kFramingLimit + chunks * kFramingPerChunk)
        return ReadEnd::FramingTooLong;
      if (parser.is_done()) return ReadEnd::Done;
      if (ec && ec != http::error::need_more) return readEnd(ec);
      if (!ec && used > 0 && buf.size() > 0) continue;
    }
    // A line longer than the buffer holds: a chunk's size line or a trailer.
    if (buf.size() >= buf.max_size()) return ReadEnd::FramingTooLong;
    const size_t n = sock.read_some(buf.prepare(buf.max_size() - buf.size()), ec);
    if (ec) return ec == net::error::eof ? ReadEnd::Gone : readEnd(ec);
    buf.commit(n);
  }
}

// Reads the body of an admitted request: kept for the routes that read theirs, counted and
// dropped for the others.
ReadEnd readRequestBody(tcp::socket& sock, boost::beast::flat_buffer& buf, HeadParser& hp,
                        uint64_t headerBytes, RouteBody use, std::string& body) {
  if (use == RouteBody::Ignored) {
    http::request_parser<DroppedBody> dp{std::move(hp)};
    dp.body_limit(kBodyLimit);
    return readBody(sock, buf, dp, headerBytes);
  }
  http::request_parser<http::string_body> bp{std::move(hp)};
  bp.body_limit(kBodyLimit);
  const ReadEnd end = readBody(sock, buf, bp, headerBytes);
  body = std::move(bp.get().body());
  // A chunked body grew by doubling: give back what it did not use before it is parsed.
  if (body.capacity() > body.size() + body.size() / 8) body.shrink_to_fit();
  return end;
}

}  // namespace

ReadEnd readEnd(const error_code& ec) {
  if (!ec) return ReadEnd::Done;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
      ec == net::error::connection_reset || ec == net::error::eof ||
      ec == net::error::connection_aborted || ec == net::error::shut_down ||
      ec == net::error::operation_aborted || ec == net::error::bad_descriptor)
    return ReadEnd::Gone;  // the client left, or the connection was closed for room
  if (ec == http::error::body_limit) return ReadEnd::TooLarge;
  // A line longer than the read buffer holds: the header, a chunk's size line, a trailer.
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
    return ReadEnd::FramingTooLong;
  return ReadEnd::Bad;
}

void refuseUnread(tcp::socket& sock, ReadEnd end) {
  switch (end) {
    case ReadEnd::Done:
    case ReadEnd::Gone: return;
    case ReadEnd::TooLarge: return sendError(sock, 413, "413 Request Entity Too Large");
    case ReadEnd::FramingTooLong: return sendError(sock, 431, "431 Request Header Fields Too Large");
    case ReadEnd::Bad: return sendError(sock, 400, "400 Bad Request");
  }
}

bool answerRequest(ClientConnection& c, const Router& router, bool mayKeepAlive) {
  tcp::socket& sock = c.sock;
  HeadParser& hp = *c.head;
  if (!framingOk(hp)) {
    sendError(sock, 400, "400 Bad Request");
    return false;
  }
  Request req = toRequest(hp);
  req.goneProbe = [&sock] { return peerClosed(sock); };
  const unsigned version = hp.get().version();
  bool keepAlive = hp.get().keep_alive() && mayKeepAlive;
  Reply res;
  if (const Route* route = router.admit(req, res)) {
    if (hp.content_length() && *hp.content_length() > kBodyLimit) {
      sendError(sock, 413, "413 Request Entity Too Large");
      return false;
    }
    std::optional<BodyLease> lease;
    if (!hp.is_done()) {
      // Waits here, nothing of the body read, while the bodies of others take the room.
      if (route->body == RouteBody::Json) lease.emplace(hp.content_length().value_or(kBodyLimit));
      if (boost::beast::iequals(hp.get()[http::field::expect], "100-continue")) {
        error_code ec;
        http::response<http::empty_body> go{http::status::continue_, version};
        http::write(sock, go, ec);
        if (ec) return false;
      }
      const ReadEnd end = readRequestBody(sock, c.buf, hp, c.headerBytes, route->body, req.body);
      if (end != ReadEnd::Done) {
        refuseUnread(sock, end);
        return false;
      }
    }
    route->handler(req, res);
  } else if (!hp.is_done()) {
    keepAlive = false;  // refused with its body unread: the connection cannot go on
  }
  if (res.abandon) return false;
  if (send(sock, req, version, res, keepAlive)) return true;
  lingerBeforeClose(sock);
  return false;
}

}  // namespace fd

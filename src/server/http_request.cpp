// Reading one request on the event thread: its header made into our own record and judged
// by the router, then its body (kept within its room, or counted and dropped), each step
// taking only what has come, never waiting.
#include <algorithm>
#include <optional>

#include <boost/beast/core/string.hpp>

#include "server/http_connection.h"
#include "server/router.h"

namespace fd {

namespace {

// The framing of one request (its header, the size lines of its chunks with their
// extensions, its trailers) may take this much, plus a few bytes for each chunk.
constexpr uint64_t kFramingLimit = kHeaderLimit;
constexpr uint64_t kFramingPerChunk = 32;

// The origin form of a target sent in absolute form ("http://host:port/path?q"), with the
// host and port apart; nullopt for any other form.
std::optional<std::pair<std::string, std::string>> absoluteForm(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() < scheme.size() || !sameName(target.substr(0, scheme.size()), scheme)) continue;
    const std::string_view rest = target.substr(scheme.size());
    const size_t end = std::min(rest.find('/'), rest.find('?'));
    const std::string_view authority = rest.substr(0, end);
    std::string origin(end == std::string_view::npos ? "" : rest.substr(end));
    if (origin.empty() || origin[0] != '/') origin = "/" + origin;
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

}  // namespace

void RequestBody::makeRoom(std::string& text, size_t n, uint64_t held) {
  if (text.size() + n <= text.capacity()) return;
  const size_t capacity = size_t(std::min<uint64_t>(held, std::max(text.capacity() * 2, text.size() + n)));
  std::string grown;
  grown.reserve(capacity);  // exactly this: a reserve on a grown string may double it past the room
  grown.append(text);
  text.swap(grown);
}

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

Exchange& beginExchange(ClientConnection& c, const Router& router) {
  HeadParser& hp = *c.head;
  Exchange& x = c.x.emplace();
  if (!framingOk(hp)) {
    x.refusal = ReadEnd::Bad;
    return x;
  }
  x.req = toRequest(hp);
  x.version = hp.get().version();
  x.keepAlive = hp.get().keep_alive();
  x.route = router.admit(x.req, x.early);
  if (!x.route) {
    if (!hp.is_done()) x.keepAlive = false;  // answered with its body unread: the connection cannot go on
  } else if (hp.content_length() && *hp.content_length() > kBodyLimit) {
    x.refusal = ReadEnd::TooLarge;
  }
  return x;
}

void beginBody(ClientConnection& c) {
  Exchange& x = *c.x;
  HeadParser& hp = *c.head;
  x.continueOwed = boost::beast::iequals(hp.get()[http::field::expect], "100-continue");
  const bool keep = x.route->body == RouteBody::Json;
  if (keep) x.lease.emplace(hp.content_length().value_or(kBodyLimit));
  BodyParser& bp = x.body.emplace(std::move(hp));
  c.head.reset();
  bp.body_limit(kBodyLimit);
  bp.eager(true);
  x.countChunk = [&x](uint64_t, boost::beast::string_view, error_code&) { ++x.chunks; };
  bp.on_chunk_header(x.countChunk);
  if (keep) bp.get().body().room = &*x.lease;
  x.consumed = c.headerBytes;
}

BodyStep feedBody(ClientConnection& c, ReadEnd& failure, const std::function<void()>& retry) {
  Exchange& x = *c.x;
  BodyParser& bp = *x.body;
  RequestBody::value_type& body = bp.get().body();
  // Room before the client is told to go on, and for all that is buffered before it is parsed.
  auto roomFor = [&](uint64_t bytes) { return !x.lease || x.lease->cover(body.size + bytes, retry); };
  if (!roomFor(std::max<uint64_t>(c.buf.size(), 1))) return BodyStep::NeedRoom;
  while (c.buf.size() > 0) {
    if (!roomFor(c.buf.size())) return BodyStep::NeedRoom;
    error_code ec;
    const size_t used = bp.put(c.buf.data(), ec);
    c.buf.consume(used);
    x.consumed += used;
    if (x.consumed - body.size > kFramingLimit + x.chunks * kFramingPerChunk) {
      failure = ReadEnd::FramingTooLong;
      return BodyStep::Failed;
    }
    if (bp.is_done()) {
      x.req.body = std::move(body.text);
      // A body that grew by doubling gives back what it did not use before it is parsed.
      std::string& kept = x.req.body;
      if (kept.capacity() > kept.size() + kept.size() / 8) kept.shrink_to_fit();
      if (x.lease) x.lease->shrinkTo(kept.capacity());
      x.body.reset();
      return BodyStep::Done;
    }
    if (ec && ec != http::error::need_more) {
      failure = readEnd(ec);
      return BodyStep::Failed;
    }
    if (ec || used == 0) break;
  }
  // A line longer than the buffer holds: a chunk's size line or a trailer.
  if (c.buf.size() >= c.buf.max_size()) {
    failure = ReadEnd::FramingTooLong;
    return BodyStep::Failed;
  }
  return BodyStep::NeedBytes;
}

}  // namespace fd

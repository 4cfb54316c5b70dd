/*
 * A small HTTP/1.1 test client over Boost.Asio. Each Connection owns a socket, its io_context and
 * a buffer of bytes received but not yet used. read() cuts one reply at a time out of that buffer,
 * so pipelined replies come out in order. Every wait goes through State::more, which runs a single
 * asynchronous read against a deadline. requestText builds the request bytes, and rawRequest and
 * request each open a new connection, send once and read one reply.
 */
#include "support/http.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <sstream>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace fdtest {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Header names are kept and looked up in lower case; the cast to unsigned char keeps tolower
// defined for bytes above 127.
static std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

struct Connection::State {
  net::io_context io;
  tcp::socket sock{io};
  std::string in;  // bytes read and not yet taken by a reply
  bool eof = false;

  // Reads more into `in`; false at the end of the connection or when the time is up.
  bool more(std::chrono::steady_clock::time_point deadline) {
    if (eof) return false;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    char buf[65536];
    boost::system::error_code ec = net::error::timed_out;
    size_t n = 0;
    // A previous run_for or run leaves the context stopped, and without restart the next run_for
    // would return at once.
    io.restart();
    sock.async_read_some(net::buffer(buf), [&](boost::system::error_code e, size_t got) {
      ec = e;
      n = got;
    });
    io.run_for(left);
    // The context stops only once the read handler has run; otherwise the read is cancelled and
    // run() waits for its handler, so it never writes into buf after this frame is gone.
    if (!io.stopped()) {  // the time ran out: take the read back
      sock.cancel();
      io.run();
      return false;
    }
    in.append(buf, n);
    if (ec) eof = true;
    // Bytes that arrive together with an error still count as progress; eof is already set, so the
    // next call returns false.
    return n > 0 || !ec;
  }
};

Connection::Connection(int port) : s_(std::make_unique<State>()) {
  boost::system::error_code ec;
  s_->sock.connect({net::ip::make_address_v4("127.0.0.1"), uint16_t(port)}, ec);
  // A failed connect sets eof, so every later read returns an empty reply at once.
  if (ec) s_->eof = true;
}

Connection::~Connection() = default;

bool Connection::connected() const { return s_->sock.is_open() && !s_->eof; }

bool Connection::send(const std::string& bytes) {
  boost::system::error_code ec;
  net::write(s_->sock, net::buffer(bytes), ec);
  return !ec;
}

void Connection::endSending() {
  boost::system::error_code ec;
  s_->sock.shutdown(tcp::socket::shutdown_send, ec);
}

RawReply Connection::read(bool toHead, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string& in = s_->in;
  for (;;) {
    size_t hdrEnd;
    while ((hdrEnd = in.find("\r\n\r\n")) == std::string::npos)
      if (!s_->more(deadline)) return {};
    RawReply r;
    std::istringstream hs(in.substr(0, hdrEnd));
    std::string line;
    std::getline(hs, line);
    // In "HTTP/1.1 200 OK" the code starts at index 9, and atoi stops at the space, giving 200.
    if (line.size() >= 12) r.status = std::atoi(line.c_str() + 9);
    while (std::getline(hs, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto c = line.find(':');
      if (c == std::string::npos) continue;
      std::string v = line.substr(c + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      r.headers.emplace(lower(line.substr(0, c)), v);
    }
    size_t pos = hdrEnd + 4;
    // Interim replies such as 100 Continue are dropped, and the loop parses the next reply from
    // the same buffer.
    if (r.status >= 100 && r.status < 200) {  // interim: the final reply follows
      in.erase(0, pos);
      continue;
    }
    // toHead is for HEAD replies, whose Content-Length describes a body that is never sent.
    if (toHead || r.status == 204 || r.status == 304) {
      in.erase(0, pos);
      return r;
    }
    if (lower(r.header("transfer-encoding")) == "chunked") {
      for (;;) {
        size_t eol;
        while ((eol = in.find("\r\n", pos)) == std::string::npos)
          if (!s_->more(deadline)) return {};
        // The size is hex and stoul stops at ';', so an extension is ignored; "1a" is 26 bytes.
        const size_t n = std::stoul(in.substr(pos, eol - pos), nullptr, 16);
        // Waits for the size line, the data and the CRLF after it; the zero chunk ends the loop.
        while (in.size() < eol + 2 + n + 2)
          if (!s_->more(deadline)) return {};
        r.body += in.substr(eol + 2, n);
        pos = eol + 2 + n + 2;
        if (n == 0) break;
      }
    } else if (r.has("content-length")) {
      const size_t n = std::stoul(r.header("content-length"));
      while (in.size() < pos + n)
        if (!s_->more(deadline)) return {};
      r.body = in.substr(pos, n);
      pos += n;
    } else {  // delimited by the end of the connection
      // Without a length the body is whatever arrives until the server closes or the deadline
      // passes.
      while (s_->more(deadline)) {
      }
      r.body = in.substr(pos);
      pos = in.size();
    }
    // Only the bytes of this reply are erased, and what follows stays for the next read.
    in.erase(0, pos);
    return r;
  }
}

bool Connection::closedByServer(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const size_t before = s_->in.size();
  while (s_->more(deadline)) {
  }
  // Counts as closed only if the end was reached with no further bytes; extra bytes mean the
  // server sent more.
  return s_->eof && s_->in.size() == before;
}

RawReply rawRequest(int port, const std::string& request) {
  Connection c(port);
  if (!c.send(request)) return {};
  return c.read(request.rfind("HEAD ", 0) == 0);
}

std::string hostLine(int port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
std::string markerLine() { return std::string("X-FD: ") + FD_MARKER + "\r\n"; }

std::string requestText(int port, const std::string& method, const std::string& target,
                        const std::string& body, bool marker, const std::string& extraHeaders,
                        bool keepAlive) {
  std::string req = method + " " + target + " HTTP/1.1\r\n" + hostLine(port) +
                    (keepAlive ? "" : "Connection: close\r\n");
  if (marker) req += markerLine();
  req += extraHeaders;
  // Methods other than GET and HEAD always declare a length, so an empty POST sends
  // "Content-Length: 0".
  if (!body.empty() || (method != "GET" && method != "HEAD"))
    req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return req + "\r\n" + body;
}

RawReply request(int port, const std::string& method, const std::string& target,
                 const std::string& body, bool marker, const std::string& extraHeaders) {
  return rawRequest(port, requestText(port, method, target, body, marker, extraHeaders));
}

}  // namespace fdtest

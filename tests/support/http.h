#pragma once
// Raw HTTP for tests: full control of the request line and headers, unlike a client library.
#include <map>
#include <memory>
#include <string>

namespace fdtest {

struct RawReply {
  int status = 0;  // 0: no reply came
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;                                  // chunked bodies arrive dechunked
  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has(const std::string& lowerName) const { return headers.count(lowerName) > 0; }
};

// One client connection to 127.0.0.1:port. Requests go out byte for byte as given; replies
// are read one at a time by their own framing, so keep-alive and pipelining can be seen.
class Connection {
 public:
  explicit Connection(int port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const;
  bool send(const std::string& bytes);
  // Ends this side's sending (a half-close): the server reads an end, and may still reply.
  void endSending();
  // The next final reply (interim 1xx replies are passed over); status 0 when the
  // connection ended or nothing complete came within the time. A reply to HEAD has no body.
  RawReply read(bool toHead = false, int timeoutMs = 20000);
  // True when the server closes the connection within the time, with nothing more sent.
  bool closedByServer(int timeoutMs = 5000);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Sends `request` as is on a new connection and reads one reply.
RawReply rawRequest(int port, const std::string& request);

// "Host: 127.0.0.1:PORT" and "X-FD: <marker>", each with its line end.
std::string hostLine(int port);
std::string markerLine();

// The text of a request with the usual Host, optional marker and body. The connection is
// closed after it unless `keepAlive`.
std::string requestText(int port, const std::string& method, const std::string& target,
                        const std::string& body = "", bool marker = true,
                        const std::string& extraHeaders = "", bool keepAlive = false);

// Builds and sends such a request on a new connection.
RawReply request(int port, const std::string& method, const std::string& target,
                 const std::string& body = "", bool marker = true,
                 const std::string& extraHeaders = "");

inline RawReply get(int port, const std::string& target) {
  return request(port, "GET", target, "", false);
}
inline RawReply post(int port, const std::string& target, const std::string& body = "{}") {
  return request(port, "POST", target, body, true);
}

}  // namespace fdtest

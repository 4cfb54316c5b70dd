#pragma once
// Raw HTTP for tests: full control of the request line and headers, unlike a client library.
#include <map>
#include <string>

namespace fdtest {

struct RawReply {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has(const std::string& lowerName) const { return headers.count(lowerName) > 0; }
};

// Sends `request` as is to 127.0.0.1:port and reads the reply until the server closes.
RawReply rawRequest(int port, const std::string& request);

// Builds and sends a request with the usual Host, optional marker and body.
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

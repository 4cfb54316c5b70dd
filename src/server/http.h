#pragma once
// The request and reply records that route code works with. The HTTP library stays behind
// http_server.cpp: nothing else in the program sees it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fd {

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// One request as it arrived. Header values are kept exactly as sent: no decoding of any kind.
struct Request {
  std::string method;  // as sent: "post" is not "POST"
  std::string target;  // path and query, as sent
  std::string path;    // the target's path, percent-decoded
  std::string query;   // the text after the first '?', as sent
  // The host and port of a target sent in absolute form ("http://127.0.0.1:PORT/path").
  std::optional<std::string> targetAuthority;
  Headers headers;     // in the order they came
  std::string body;    // read only once the guard has let the request through
  // Set by the server: whether the client has closed its end of the connection.
  std::function<bool()> goneProbe;

  // Header names match in any letter case; a repeated header gives its first value.
  bool hasHeader(std::string_view name) const;
  std::string header(std::string_view name) const;
  // A query parameter's first value, percent- and '+'-decoded; empty when absent.
  std::string param(std::string_view name) const;
  // True once the client has gone away: nobody will read the reply. Looks at the
  // connection without reading from it; false when there is no connection to ask.
  bool clientGone() const { return goneProbe && goneProbe(); }
};

// Writes part of a streamed body; false once the client has gone.
using BodySink = std::function<bool(const char* data, size_t n)>;

struct Reply {
  int status = 200;
  Headers headers;
  std::string body;
  // A body made while it is sent, in place of `body`: exactly `streamLength` bytes, or
  // chunked when the length is not known beforehand (-1). Returns false to cut the reply
  // short, which ends the connection.
  std::function<bool(const BodySink&)> stream;
  int64_t streamLength = -1;
  // The client has gone: nothing is sent, and the connection ends.
  bool abandon = false;

  // Sets a header, replacing any earlier value of it.
  void setHeader(std::string_view name, std::string_view value);
  std::string header(std::string_view name) const;
};

using Handler = std::function<void(const Request&, Reply&)>;

// Equal but for the case of ASCII letters (header names, JSON keys).
bool sameName(std::string_view a, std::string_view b);

// %XX sequences decoded; with plusIsSpace, '+' becomes a space (query strings).
std::string percentDecode(std::string_view s, bool plusIsSpace);

}  // namespace fd

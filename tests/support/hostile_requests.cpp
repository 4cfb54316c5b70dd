#include "support/hostile_requests.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/http.h"

namespace fdtest {

namespace {

const std::string kMarker = markerLine();

struct Row {
  const char* what;
  std::string request;      // sent in one write
  int status;               // of the first reply
  std::string body;         // expected body; "*" skips the check
  bool closes;              // the server ends the connection after the reply
};

// The page as a plain GET gets it, to tell a whole page from a cut one.
std::string page(int port) { return get(port, "/").body; }

std::string repeated(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

void runRows(int port, const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Connection c(port);
    ASSERT_TRUE(c.send(row.request));
    const RawReply r = c.read(false, 10000);
    EXPECT_EQ(r.status, row.status);
    if (row.body != "*") EXPECT_EQ(r.body, row.body);
    if (row.closes) {
      EXPECT_EQ(r.header("connection"), "close");
      EXPECT_TRUE(c.closedByServer());
    }
    // Whatever the row did, the server answers the next client.
    EXPECT_EQ(get(port, "/api/status").status, 200);
  }
}

}  // namespace

void expectHostileRequestsAnswered(int port) {
  const std::string host = hostLine(port);
  const std::string longPath(5500, 'a');
  const std::string notFound = "404 page not found\n";
  // A folder that does not exist: were the body read, the scan would name it in its refusal.
  const std::string deep = R"({"roots":["/no/such/folder"],"x":)" + std::string(64, '[') + std::string(64, ']') + "}";
  runRows(port, {
      // An <img src> on any web page can send a long path: a plain 404.
      {"5,500-character path", "GET /" + longPath + " HTTP/1.1\r\n" + host + "\r\n", 404, notFound, false},
      {"path past the header limit", "GET /" + std::string(70000, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
       431, "*", true},
      {"headers past the limit", "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(70000, 'b') + "\r\n\r\n",
       431, "*", true},
      // A cross-site form POST: refused from its headers, none of its gigabyte is read.
      {"1 GiB form POST without marker",
       "POST /api/delete HTTP/1.1\r\n" + host +
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1073741824\r\n\r\nids=1",
       403, "forbidden\n", true},
      {"1 GiB gzip POST without marker",
       "POST /api/scan HTTP/1.1\r\n" + host +
           "Content-Encoding: gzip\r\nContent-Length: 1073741824\r\n\r\n\x1f\x8b",
       403, "forbidden\n", true},
      {"body past the limit, with marker",
       "POST /api/delete HTTP/1.1\r\n" + host + kMarker + "Content-Length: 1073741824\r\n\r\n", 413, "*", true},
      {"chunked body past the limit, with marker",
       "POST /api/delete HTTP/1.1\r\n" + host + kMarker +
           "Transfer-Encoding: chunked\r\n\r\n4000001\r\n",
       413, "*", true},
      // HTTP/1.1: no length means an empty body, at once.
      {"POST without Content-Length", "POST /api/ping HTTP/1.1\r\n" + host + kMarker + "\r\n", 200, "ok", false},
      {"scan without a body",
       "POST /api/scan HTTP/1.1\r\n" + host + kMarker + "\r\n", 200,
       "{\"error\":\"Önce en az bir klasör seç\"}\n", false},
      {"chunked request body is read",
       "POST /api/scan HTTP/1.1\r\n" + host + kMarker +
           "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"roo\r\na\r\nts\":[\" \"]}\r\n0\r\n\r\n",
       200, "{\"error\":\"Önce en az bir klasör seç\"}\n", false},
      // Header values are compared as sent: nothing is percent-decoded.
      {"percent-encoded marker", "POST /api/ping HTTP/1.1\r\n" + host + "X-FD: %46\r\nContent-Length: 0\r\n\r\n",
       403, "forbidden\n", false},
      {"percent-encoded Host",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1%3A" + std::to_string(port) + "\r\n\r\n", 403, "forbidden\n", false},
      // Framing that HTTP/1.1 rejects outright.
      {"two Host headers", "GET / HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n", 400, "*", true},
      {"two different Content-Length",
       "POST /api/ping HTTP/1.1\r\n" + host + kMarker + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nxy", 400,
       "*", true},
      {"Content-Length with Transfer-Encoding",
       "POST /api/ping HTTP/1.1\r\n" + host + kMarker +
           "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       400, "*", true},
      {"a transfer coding without chunked",
       "POST /api/ping HTTP/1.1\r\n" + host + kMarker + "Transfer-Encoding: gzip\r\n\r\n", 400, "*", true},
      {"garbage", "\x16\x03\x01\x02\x01\r\n\r\n", 400, "*", true},
      // A method in lower case is not POST: no marker test, and the method test refuses it.
      {"lower-case post", "post /api/scan HTTP/1.1\r\n" + host + kMarker + "Content-Length: 2\r\n\r\n{}", 403,
       "forbidden\n", false},
      {"lower-case get of the page", "get / HTTP/1.1\r\n" + host + "\r\n", 200, page(port), false},
      // The framing of a request is bounded on a read-only route too: no line past the read
      // buffer, and no more framing in all than a header's worth and a few bytes a chunk.
      {"chunk extension past the line limit",
       "GET /api/status HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n1;e=" +
           std::string(70000, 'e') + "\r\na\r\n0\r\n\r\n",
       431, "*", true},
      {"trailer past the line limit",
       "GET /api/status HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-T: " +
           std::string(70000, 't') + "\r\n\r\n",
       431, "*", true},
      {"trailer at the line limit",
       "GET /api/status HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\nX-T: " +
           std::string(65520, 't') + "\r\n\r\n",
       431, "*", true},
      {"short chunk lines adding up past the framing budget",
       "GET /api/status HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n" +
           repeated("1;" + std::string(1000, 'e') + "\r\na\r\n", 100) + "0\r\n\r\n",
       431, "*", true},
      {"many small chunks",
       "GET /api/status HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n" +
           repeated("1\r\na\r\n", 20000) + "0\r\n\r\n",
       200, "*", false},
      // A body deeper than 64 levels is no JSON: the scan sees no folder at all.
      {"scan body nested past 64 levels",
       "POST /api/scan HTTP/1.1\r\n" + host + kMarker + "Content-Length: " + std::to_string(deep.size()) +
           "\r\n\r\n" + deep,
       200, "{\"error\":\"Önce en az bir klasör seç\"}\n", false},
      {"a megabyte of unclosed lists",
       "POST /api/delete HTTP/1.1\r\n" + host + kMarker + "Content-Length: 1048576\r\n\r\n" +
           std::string(1 << 20, '['),
       200, "{\"deleted\":0,\"fails\":null,\"freed\":0}\n", false},
      // A target in absolute form is its path; its host must name this server, as Host must.
      {"absolute-form target", "POST http://127.0.0.1:" + std::to_string(port) + "/api/ping HTTP/1.1\r\n" + host +
           kMarker + "Content-Length: 0\r\n\r\n",
       200, "ok", false},
      {"absolute-form target of no route",
       "GET http://127.0.0.1:" + std::to_string(port) + "/nowhere?x=1 HTTP/1.1\r\n" + host + "\r\n", 404, notFound,
       false},
      {"absolute-form target without a path", "GET http://localhost:" + std::to_string(port) + " HTTP/1.1\r\n" + host + "\r\n",
       200, page(port), false},
      {"absolute-form target naming another host",
       "GET http://evil.example:" + std::to_string(port) + "/ HTTP/1.1\r\n" + host + "\r\n", 403, "forbidden\n", false},
      {"absolute-form target with a foreign Host",
       "GET http://127.0.0.1:" + std::to_string(port) + "/ HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403,
       "forbidden\n", false},
      {"OPTIONS *", "OPTIONS * HTTP/1.1\r\n" + host + "\r\n", 200, "", false},
      {"OPTIONS * with a foreign Host", "OPTIONS * HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403, "forbidden\n", false},
  });
}

void expectKeepAliveAndPipelining(int port) {
  Connection c(port);
  // As many requests as the client likes on one connection.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(c.send(requestText(port, "GET", "/api/status", "", false, "", true))) << i;
    const RawReply r = c.read();
    ASSERT_EQ(r.status, 200) << i;
    EXPECT_EQ(r.body.substr(0, 8), "{\"done\":") << i;
    EXPECT_NE(r.header("connection"), "close") << i;
  }
  // Several requests in one write are all answered, in order.
  ASSERT_TRUE(c.send(requestText(port, "POST", "/api/ping", "", true, "", true) +
                     requestText(port, "GET", "/nowhere", "", false, "", true) +
                     requestText(port, "HEAD", "/", "", false, "", true) +
                     requestText(port, "GET", "/api/status", "", false, "", true)));
  RawReply r = c.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok");
  r = c.read();
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
  r = c.read(true);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-length"), std::to_string(page(port).size()));
  r = c.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.substr(0, 8), "{\"done\":");
  // The client ends it when it says so.
  ASSERT_TRUE(c.send(requestText(port, "GET", "/api/status", "", false, "", false)));
  EXPECT_EQ(c.read().status, 200);
  EXPECT_TRUE(c.closedByServer());
}

void expectNoRangesOrCompression(int port) {
  const std::string extra = "Range: bytes=0-3\r\nAccept-Encoding: br, gzip, deflate\r\n";
  struct Case {
    std::string method, target;
    int status;
  } cases[] = {{"GET", "/", 200},           {"GET", "/api/status", 200}, {"GET", "/api/results", 200},
               {"GET", "/nowhere", 404},    {"POST", "/api/ping", 200},  {"GET", "/api/ping", 403}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const RawReply r = request(port, c.method, c.target, "", c.method == "POST", extra);
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(r.has("content-range"));
    EXPECT_FALSE(r.has("content-encoding"));
    EXPECT_EQ(r.body, request(port, c.method, c.target, "", c.method == "POST").body);
  }
}

}  // namespace fdtest

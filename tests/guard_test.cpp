// The request guard, the route table and the page route, against a real listener.
#include <gtest/gtest.h>

#include "support/http.h"
#include "support/test_server.h"

using namespace fdtest;

namespace {

std::string withHost(const std::string& method, const std::string& target, const std::string& host,
                     const std::string& extra = "") {
  std::string r = method + " " + target + " HTTP/1.1\r\n";
  if (host != "<none>") r += "Host: " + host + "\r\n";
  r += "Connection: close\r\n" + extra + "Content-Length: 0\r\n\r\n";
  return r;
}

// Every refusal must have the same shape: status 403, body "forbidden\n", plain UTF-8 text and
// nosniff. The what text only labels the failure.
void expectForbidden(const RawReply& r, const std::string& what) {
  EXPECT_EQ(r.status, 403) << what;
  EXPECT_EQ(r.body, "forbidden\n") << what;
  EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << what;
  EXPECT_EQ(r.header("x-content-type-options"), "nosniff") << what;
}

}  // namespace

TEST(Guard, HostMustNameThisServerExactly) {
  const int port = testServerPort();
  const std::string p = std::to_string(port);
  // Port 65535 has no next port, so the wrong-port case falls back to 65534 there; otherwise it
  // uses port + 1.
  const std::string other = std::to_string(port == 65535 ? 65534 : port + 1);
  for (std::string host : {"127.0.0.1:" + p, "localhost:" + p}) {
    auto r = rawRequest(port, withHost("GET", "/", host));
    EXPECT_EQ(r.status, 200) << host;
  }
  // Host matching is exact on name and port: upper case, a missing port, the IPv6 loopback, a
  // neighbouring port, an empty value and no header at all are all refused.
  for (std::string host : {"LOCALHOST:" + p, std::string("127.0.0.1"), "[::1]:" + p,
                           "127.0.0.1:" + other, std::string(""), std::string("<none>")}) {
    expectForbidden(rawRequest(port, withHost("GET", "/", host)), "host '" + host + "'");
  }
}

TEST(Guard, MarkerOnEveryPost) {
  const int port = testServerPort();
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string m(1, FD_MARKER);
  // Picks a character that differs from FD_MARKER whatever its value, for the wrong-marker case.
  char wrong = FD_MARKER == 'Z' ? 'Y' : 'Z';
  struct Case {
    std::string headers;
    int status;
  } cases[] = {
      {"", 403},
      {"X-FD: \r\n", 403},
      {"X-FD: " + m + m + "\r\n", 403},
      {std::string("X-FD: ") + wrong + "\r\n", 403},
      {"X-FD: " + m + "\r\n", 200},
      {"x-fd: " + m + "\r\n", 200},                                  // name in any case
      {"X-FD: " + m + "\r\nX-FD: " + m + m + "\r\n", 200},           // the first value counts
      {"X-FD: " + m + m + "\r\nX-FD: " + m + "\r\n", 403},
  };
  // The cases show that only the first X-FD header is judged, that its header name matches in any
  // case, and that its value must be exactly one marker character.
  for (const auto& c : cases) {
    auto r = rawRequest(port, withHost("POST", "/api/ping", host, c.headers));
    EXPECT_EQ(r.status, c.status) << c.headers;
    if (c.status == 200) {
      EXPECT_EQ(r.body, "ok");
      EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    }
  }
  // Read-only routes need the marker on a POST too.
  EXPECT_EQ(request(port, "POST", "/", "", true).status, 200);
  // Even the read-only page route refuses a POST that lacks the marker.
  expectForbidden(request(port, "POST", "/", "", false), "POST / without marker");
}

TEST(Guard, StateChangingRoutesArePostOnly) {
  const int port = testServerPort();
  // Each non-POST method is refused on the state-changing routes even when the marker is sent.
  for (std::string m : {"GET", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    expectForbidden(request(port, m, "/api/ping", "", true), m + " /api/ping");
    expectForbidden(request(port, m, "/api/bye", "", true), m + " /api/bye");
    expectForbidden(request(port, m, "/api/undo", "", true), m + " /api/undo");
  }
  expectForbidden(request(port, "POST", "/api/undo", "", false), "POST /api/undo without marker");
}

TEST(Guard, LowerCaseMethodIsNoPost) {
  // "post" is not "POST": it skips the marker test, and the method test refuses it on a
  // state-changing route; on a read-only route it is served like any other method.
  const int port = testServerPort();
  // The body is a real scan request, so a 403 here shows the lower-case method never reaches the
  // scan handler.
  expectForbidden(request(port, "post", "/api/scan", R"({"roots":["/"]})", true), "post /api/scan");
  EXPECT_EQ(request(port, "get", "/", "", false).status, 200);
}

TEST(Routes, PageNotFoundAndRedirects) {
  const int port = testServerPort();
  auto page = get(port, "/?x=1");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<title>Fendrilo | Kopya Resim Bulucu</title>"), std::string::npos);
  // The page must not contain any leftover "@FD_" placeholder.
  EXPECT_EQ(page.body.find("@FD_"), std::string::npos);  // build settings were filled in

  auto head = request(port, "HEAD", "/", "", false);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // HEAD sends no body but reports the length of the GET body.
  EXPECT_EQ(head.header("content-length"), std::to_string(page.body.size()));

  // Routes match the exact path: no index alias, no trailing slash, no bare prefix, no case
  // folding.
  for (std::string path : {"/index.html", "/api/ping/", "/api", "/API/PING"}) {
    auto r = get(port, path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "404 page not found\n") << path;
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff") << path;
  }

  // Unclean paths are redirected before the guard runs: no Host check, no marker check.
  auto rd = rawRequest(port, withHost("GET", "/api//status?a=1", "evil.example"));
  // The foreign Host still gets a 301, which shows path cleaning runs before the Host check; the
  // query string survives the redirect.
  EXPECT_EQ(rd.status, 301);
  EXPECT_EQ(rd.header("location"), "/api/status?a=1");
  // Dot segments are resolved too, and a POST without the marker is redirected rather than
  // refused.
  auto rd2 = request(port, "POST", "/x/../api/ping", "", false);
  EXPECT_EQ(rd2.status, 301);
  EXPECT_EQ(rd2.header("location"), "/api/ping");
}

// The real executable: its start line, the port fallback, the app window, and its ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/http.h"
#include "support/process.h"
#include "support/tempdir.h"

using namespace fdtest;
using Clock = std::chrono::steady_clock;

namespace {

int listenOn(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, (sockaddr*)&a, sizeof a) != 0 || listen(s, 1) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Every start gets a PATH with fake programs only, so no real browser opens.
std::map<std::string, std::string> quietEnv(const TempDir& tmp,
                                            std::vector<std::string> programs = {"xdg-open"}) {
  return {{"PATH", fakeProgramsDir((tmp / "launched.txt").string(), programs)}};
}

std::string waitForFile(const std::filesystem::path& p, int ms) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    std::string s = readText(p);
    if (!s.empty() && s.back() == '\n') return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return readText(p);
}

}  // namespace

TEST(Process, StartLinePortFallbackAndQuit) {
  TempDir tmp;
  // When 47821 is free the first instance takes it; when another program holds it (a
  // developer's own copy running), both instances show the fallback.
  int probe = listenOn(47821);
  const bool preferredFree = probe >= 0;
  if (preferredFree) close(probe);

  Child first(quietEnv(tmp));
  const auto line = first.readLine(10000);
  ASSERT_TRUE(line);
  const std::string prefix = "Fendrilo: http://127.0.0.1:";
  ASSERT_EQ(line->rfind(prefix, 0), 0u) << *line;
  const int firstPort = std::atoi(line->c_str() + prefix.size());
  EXPECT_EQ(*line, prefix + std::to_string(firstPort) + "/");  // and the line feed ended it
  if (preferredFree) EXPECT_EQ(firstPort, 47821);

  Child second(quietEnv(tmp));
  const int port = second.port();
  ASSERT_GT(port, 0);
  EXPECT_NE(port, 47821);
  EXPECT_NE(port, firstPort);
  // The Host test follows the port actually held.
  EXPECT_EQ(get(port, "/").status, 200);
  auto foreign = rawRequest(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:47821\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(foreign.status, 403);

  for (Child* c : {&first, &second}) {
    const int p = c == &first ? firstPort : port;
    auto t0 = Clock::now();
    auto r = post(p, "/api/quit");
    EXPECT_EQ(r.body, "bye");
    auto code = c->waitExit(5000);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    EXPECT_GE(ms, 150);
    EXPECT_LT(ms, 2000);
  }
}

TEST(Process, NoListenerMeansExitCodeOneAndNoOutput) {
  TempDir tmp;
  auto env = quietEnv(tmp);
  env["LD_PRELOAD"] = FAIL_BIND_LIB;  // every bind fails, the free-port fallback too
  Child c(env);
  EXPECT_FALSE(c.readLine(3000));
  auto code = c.waitExit(5000);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1);
}

TEST(Process, OpensTheAppWindowElseTheDefaultBrowser) {
  {
    TempDir tmp;
    Child c(quietEnv(tmp, {"google-chrome", "chromium", "xdg-open"}));
    const int port = c.port();
    ASSERT_GT(port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    EXPECT_EQ(waitForFile(tmp / "launched.txt", 5000),
              "google-chrome --app=" + url + " --window-size=1440,940\n");
  }
  {
    TempDir tmp;
    Child c(quietEnv(tmp, {"xdg-open"}));
    const int port = c.port();
    EXPECT_EQ(waitForFile(tmp / "launched.txt", 5000),
              "xdg-open http://127.0.0.1:" + std::to_string(port) + "/\n");
  }
}

TEST(Process, ByeWithoutALaterPingEndsTheProcess) {
  TempDir tmp;
  Child c(quietEnv(tmp));
  const int port = c.port();
  ASSERT_GT(port, 0);
  EXPECT_EQ(post(port, "/api/ping").body, "ok");
  EXPECT_EQ(post(port, "/api/bye").body, "ok");
  auto t0 = Clock::now();
  // A ping within the grace period (a reload) keeps it alive past the bye's 6 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_EQ(post(port, "/api/ping").body, "ok");
  EXPECT_FALSE(c.waitExit(8000));
  // Then a bye that no ping follows ends it: after more than 6 s, at a 3 s check.
  EXPECT_EQ(post(port, "/api/bye").body, "ok");
  t0 = Clock::now();
  auto code = c.waitExit(12000);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_GT(ms, 6000);
  EXPECT_LT(ms, 9800);
}

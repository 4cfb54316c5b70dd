// The real program when the system allows it few threads: bodies that come slowly take none,
// so the page is served beside them; and when requests that hold a thread each run the
// threads out, the others wait for one and are all answered.
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "support/http.h"
#include "support/image_files.h"
#include "support/many_connections.h"
#include "support/process.h"
#include "support/tempdir.h"

using namespace fdtest;
namespace fs = std::filesystem;

TEST(ThreadLimit, SlowBodiesLeaveThePageServedAndNoRequestIsDropped) {
  TempDir tmp;
  fs::create_directories(tmp / "bin");  // PATH without browsers
  fs::create_directories(tmp / "photos");
  const std::string photo = makeJpeg(patternImage(1600, 1200, 4));
  for (const char* name : {"a.jpg", "b.jpg"}) writeBytes(tmp / "photos" / name, photo);
  fs::permissions(tmp / "photos", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  auto app = startAsNobodyWithThreads(tmp.path().string(), 40, {{"PATH", (tmp / "bin").string()}});
  if (!app) GTEST_SKIP() << "only root may start the program as another user";
  const int port = app->port();
  if (port <= 0) GTEST_SKIP() << "the program could not be started as another user here";
  Connection kept(port);
  ASSERT_TRUE(kept.send(requestText(port, "GET", "/api/status", "", false, "", true)));
  ASSERT_EQ(kept.read().status, 200);

  // 39 bodies that stop after their first byte, beside 40 threads in all.
  ManyConnections slow(port, 39);
  ASSERT_TRUE(slow.sendEach("POST /api/scan HTTP/1.1\r\n" + hostLine(port) + markerLine() +
                            "Content-Length: 100\r\n\r\n{"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const bool fresh : {true, false}) {
    SCOPED_TRACE(fresh ? "a new connection" : "the connection kept open");
    for (const auto& [method, target, body] :
         {std::tuple{"GET", "/", "<title>"}, std::tuple{"POST", "/api/ping", "ok"}}) {
      std::unique_ptr<Connection> own = fresh ? std::make_unique<Connection>(port) : nullptr;
      Connection& c = fresh ? *own : kept;
      ASSERT_TRUE(c.send(requestText(port, method, target, "", method == std::string("POST"), "", true)));
      const RawReply r = c.read(false, 5000);
      EXPECT_EQ(r.status, 200) << target;
      EXPECT_NE(r.body.find(body), std::string::npos) << target;
    }
  }

  // Thumbnail requests each hold a thread while they wait for one of the four slots: fifty of
  // them run the threads out. Those left wait for a thread, and every one is answered.
  ASSERT_EQ(post(port, "/api/scan", "{\"roots\":[\"" + (tmp / "photos").string() + "\"],\"level\":0,\"minKB\":0}").body,
            "{\"ok\":\"1\"}\n");
  for (int i = 0; i < 500 && get(port, "/api/status").body.find("\"running\":false") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<std::unique_ptr<Connection>> thumbs;
  for (int i = 0; i < 50; ++i) {
    thumbs.push_back(std::make_unique<Connection>(port));
    ASSERT_TRUE(thumbs.back()->send(requestText(port, "GET", "/thumb?id=" + std::to_string(i % 2), "", false)));
  }
  int answered = 0;
  for (auto& c : thumbs) answered += c->read(false, 30000).header("content-type") == "image/jpeg";
  EXPECT_EQ(answered, 50);
}

// Fendrilo: finds duplicate and similar photos and moves the unwanted copies to the Trash.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <httplib.h>

#include "app/heartbeat.h"
#include "platform/allocator.h"
#include "platform/desktop.h"
#include "server/listen.h"
#include "server/router.h"

int main() {
  fd::keepLargeBuffers();
  httplib::Server srv;
  const int port = fd::bindLoopback(srv, fd::kPreferredPort);
  if (port < 0) return 1;
  fd::serverPort = port;

  static fd::Router router;  // lives as long as the process; handlers run on detached tasks
  fd::registerRoutes(router);
  router.install(srv);

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  std::thread([url] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fd::openBrowser(url);
  }).detach();
  std::thread(fd::watchdog).detach();

  std::printf("Fendrilo: %s\n", url.c_str());
  std::fflush(stdout);

  fd::runEachRequestOnItsOwnTask(srv);
  srv.listen_after_bind();
  fd::exitNow(0);
}

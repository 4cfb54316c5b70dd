// Fendrilo: finds duplicate and similar photos and moves the unwanted copies to the Trash.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/heartbeat.h"
#include "platform/allocator.h"
#include "platform/descriptor_limit.h"
#include "platform/desktop.h"
#include "platform/sha256.h"
#include "server/http_server.h"
#include "server/router.h"

int main() {
  fd::keepLargeBuffers();
  fd::raiseDescriptorLimit();  // every connection holds a descriptor
  static fd::Listener listener(fd::kPreferredPort);  // lives as long as the process
  if (!listener.ok()) return 1;
  fd::serverPort = listener.port();

  static fd::Router router;  // connections run on detached threads
  fd::registerRoutes(router);

  const std::string url = "http://127.0.0.1:" + std::to_string(fd::serverPort) + "/";
  std::thread([url] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fd::openBrowser(url);
  }).detach();
  std::thread(fd::watchdog).detach();

  std::printf("Fendrilo: %s\n", url.c_str());
  std::fflush(stdout);
  // Loads libcrypto while the window opens, not in the first scan; started last, so that
  // loading it takes nothing from the start itself.
  std::thread(fd::prepareSha256).detach();

  listener.serve(router);
  fd::exitNow(0);
}

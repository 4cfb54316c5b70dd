#include "support/test_server.h"

#include <thread>

#include "server/http_server.h"
#include "server/router.h"

namespace fdtest {

int testServerPort() {
  static const int port = [] {
    // Never destroyed: connection threads may still be finishing when the tests end.
    static auto* listener = new fd::Listener(0);
    static auto* router = new fd::Router;
    fd::serverPort = listener->port();
    fd::registerRoutes(*router);
    std::thread([] { listener->serve(*router); }).detach();
    return listener->port();
  }();
  return port;
}

}  // namespace fdtest

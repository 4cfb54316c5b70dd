#include "support/test_server.h"

#include <thread>

#include <httplib.h>

#include "server/listen.h"
#include "server/router.h"

namespace fdtest {

int testServerPort() {
  static const int port = [] {
    static httplib::Server srv;
    static fd::Router router;
    int p = fd::bindLoopback(srv, 0);
    fd::serverPort = p;
    fd::registerRoutes(router);
    router.install(srv);
    fd::runEachRequestOnItsOwnTask(srv);
    std::thread([] { srv.listen_after_bind(); }).detach();
    return p;
  }();
  return port;
}

}  // namespace fdtest

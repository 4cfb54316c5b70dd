#include "server/handlers.h"
#include "server/router.h"

namespace fd {

void registerRoutes(Router& r) {
  using enum RouteClass;
  r.add("/", ReadOnly, handlePage);
  r.add("/api/ping", StateChanging, handlePing);
  r.add("/api/bye", StateChanging, handleBye);
  r.add("/api/quit", StateChanging, handleQuit);
}

}  // namespace fd

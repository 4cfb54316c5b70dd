#pragma once
// The route table: exact paths, a catch-all for "/", and the request guard in front of
// every handler.
#include <string>
#include <vector>

#include "server/http.h"

namespace fd {

// The port the listener holds; written once at start, before serving begins.
extern int serverPort;

enum class RouteClass { ReadOnly, StateChanging };

// The checks every request passes: the Host names this server, a POST carries the marker
// header, and a state-changing route is reached by POST only. They read the method and the
// headers alone, so they can run before any body byte is read. Fills in the 403 and returns
// false when the request is refused.
bool guardAdmits(const Request& req, RouteClass cls, Reply& res);

// Wraps a handler with those checks.
Handler guard(Handler h, RouteClass cls);

class Router {
 public:
  // Registers a route behind guard. "/" is the catch-all for every unknown path.
  void add(std::string path, RouteClass cls, Handler h);
  // For a request whose header has arrived: answers an unclean path with a 301 to the clean
  // one and a refused request with the guard's 403, returning null; else returns the route's
  // handler, which wants the body.
  const Handler* admit(const Request& head, Reply& res) const;
  // admit, then the handler, for a request read whole.
  void dispatch(const Request& req, Reply& res) const;

 private:
  struct Route {
    std::string path;
    RouteClass cls;
    Handler handler;  // behind guard
  };
  std::vector<Route> routes_;
};

// The fifteen routes of the application, in registration order.
void registerRoutes(Router& r);

}  // namespace fd

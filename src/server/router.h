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

// Whether a route reads its request body (a JSON record) or passes it over unread.
enum class RouteBody { Ignored, Json };

// The checks every request passes: the Host names this server, a POST carries the marker
// header, and a state-changing route is reached by POST only. They read the method and the
// headers alone, so they can run before any body byte is read. Fills in the 403 and returns
// false when the request is refused.
bool guardAdmits(const Request& req, RouteClass cls, Reply& res);

// Wraps a handler with those checks.
Handler guard(Handler h, RouteClass cls);

struct Route {
  std::string path;
  RouteClass cls;
  RouteBody body;
  Handler handler;  // behind guard
};

class Router {
 public:
  // Registers a route behind guard. "/" is the catch-all for every unknown path.
  void add(std::string path, RouteClass cls, Handler h, RouteBody body = RouteBody::Ignored);
  // For a request whose header has arrived: answers an unclean path with a 301 to the clean
  // one, a refused request with the guard's 403 and "OPTIONS *" with a 200, returning null;
  // else returns the route, whose handler wants the body.
  const Route* admit(const Request& head, Reply& res) const;
  // admit, then the handler, for a request read whole.
  void dispatch(const Request& req, Reply& res) const;

 private:
  std::vector<Route> routes_;
};

// The fifteen routes of the application, in registration order.
void registerRoutes(Router& r);

}  // namespace fd

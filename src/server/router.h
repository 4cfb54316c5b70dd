#pragma once
// The route table: exact paths, a catch-all for "/", and the request guard in front of
// every handler.
#include <functional>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
class Server;
}  // namespace httplib

namespace fd {

// The port the listener holds; written once at start, before serving begins.
extern int serverPort;

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

enum class RouteClass { ReadOnly, StateChanging };

// Wraps a handler with the checks every request passes: the Host names this server, a POST
// carries the marker header, and a state-changing route is reached by POST only.
Handler guard(Handler h, RouteClass cls);

class Router {
 public:
  // Registers a route behind guard. "/" is the catch-all for every unknown path.
  void add(std::string path, RouteClass cls, Handler h);
  // Answers unclean paths with a 301 to the clean one, else runs the route of the path.
  void dispatch(const httplib::Request& req, httplib::Response& res) const;
  // Hands every request of the server, whatever its method, to dispatch.
  void install(httplib::Server& srv) const;

 private:
  struct Route {
    std::string path;
    Handler handler;
  };
  std::vector<Route> routes_;
};

// The fifteen routes of the application, in registration order.
void registerRoutes(Router& r);

}  // namespace fd

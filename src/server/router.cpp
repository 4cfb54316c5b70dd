#include "server/router.h"

#include <httplib.h>

#include "core/paths.h"
#include "server/replies.h"

namespace fd {

int serverPort = 0;

static bool hostAllowed(const std::string& host) {
  const std::string port = std::to_string(serverPort);
  return host == "127.0.0.1:" + port || host == "localhost:" + port;
}

static bool markerOk(const httplib::Request& req) {
  if (!req.has_header("X-FD")) return false;
  const std::string v = req.get_header_value("X-FD");  // the first value when repeated
  return v.size() == 1 && v[0] == FD_MARKER;
}

Handler guard(Handler h, RouteClass cls) {
  return [h = std::move(h), cls](const httplib::Request& req, httplib::Response& res) {
    if (!hostAllowed(req.get_header_value("Host"))) return forbidden(res);
    const bool post = req.method == "POST";
    if (post && !markerOk(req)) return forbidden(res);
    if (cls == RouteClass::StateChanging && !post) return forbidden(res);
    h(req, res);
  };
}

void Router::add(std::string path, RouteClass cls, Handler h) {
  routes_.push_back({std::move(path), guard(std::move(h), cls)});
}

static std::string escapeUrlPath(const std::string& p) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : p) {
    if (isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

static void redirectToClean(const httplib::Request& req, httplib::Response& res,
                            const std::string& clean) {
  std::string target = escapeUrlPath(clean);
  auto q = req.target.find('?');
  if (q != std::string::npos) target += req.target.substr(q);
  res.status = 301;
  setHeader(res, "Location", target);
  if (req.method == "GET" || req.method == "HEAD") {
    setHeader(res, "Content-Type", "text/html; charset=utf-8");
    res.body = "<a href=\"" + target + "\">Moved Permanently</a>.\n\n";
  }
}

void Router::dispatch(const httplib::Request& req, httplib::Response& res) const {
  const std::string clean = cleanUrlPath(req.path);
  if (clean != req.path) return redirectToClean(req, res, clean);
  const Route* fallback = nullptr;
  for (const auto& r : routes_) {
    if (r.path == "/") {
      fallback = &r;
    } else if (r.path == req.path) {
      return r.handler(req, res);
    }
  }
  if (fallback) return fallback->handler(req, res);
  notFound(res);
}

void Router::install(httplib::Server& srv) const {
  auto h = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  // Every path, including ones with encoded line breaks.
  const std::string any = R"([\s\S]*)";
  srv.Get(any, h);
  srv.Post(any, h);
  srv.Put(any, h);
  srv.Delete(any, h);
  srv.Options(any, h);
  srv.Patch(any, h);
}

}  // namespace fd

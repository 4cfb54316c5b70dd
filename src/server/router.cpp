#include "server/router.h"

#include <cctype>

#include "core/paths.h"
#include "server/replies.h"

namespace fd {

int serverPort = 0;

static bool namesThisServer(const std::string& host) {
  const std::string port = std::to_string(serverPort);
  return host == "127.0.0.1:" + port || host == "localhost:" + port;
}

// The Host header, and the host of a target in absolute form, must both name this server.
static bool hostAllowed(const Request& req) {
  return namesThisServer(req.header("Host")) &&
         (!req.targetAuthority || namesThisServer(*req.targetAuthority));
}

static bool markerOk(const Request& req) {
  if (!req.hasHeader("X-FD")) return false;
  const std::string v = req.header("X-FD");  // the first value when repeated
  return v.size() == 1 && v[0] == FD_MARKER;
}

bool guardAdmits(const Request& req, RouteClass cls, Reply& res) {
  const bool post = req.method == "POST";
  if (!hostAllowed(req) || (post && !markerOk(req)) ||
      (cls == RouteClass::StateChanging && !post)) {
    forbidden(res);
    return false;
  }
  return true;
}

Handler guard(Handler h, RouteClass cls) {
  return [h = std::move(h), cls](const Request& req, Reply& res) {
    if (guardAdmits(req, cls, res)) h(req, res);
  };
}

void Router::add(std::string path, RouteClass cls, Handler h, RouteBody body) {
  routes_.push_back({std::move(path), cls, body, guard(std::move(h), cls)});
}

static std::string escapeUrlPath(const std::string& p) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : p) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

static void redirectToClean(const Request& req, Reply& res, const std::string& clean) {
  std::string target = escapeUrlPath(clean);
  if (!req.query.empty()) target += "?" + req.query;
  res.status = 301;
  res.setHeader("Location", target);
  if (req.method == "GET" || req.method == "HEAD") {
    res.setHeader("Content-Type", "text/html; charset=utf-8");
    res.body = "<a href=\"" + target + "\">Moved Permanently</a>.\n\n";
  }
}

const Route* Router::admit(const Request& head, Reply& res) const {
  // A question about the server as a whole: it has nothing to say but that it is there.
  if (head.method == "OPTIONS" && head.target == "*") {
    if (guardAdmits(head, RouteClass::ReadOnly, res)) res.status = 200;
    return nullptr;
  }
  const std::string clean = cleanUrlPath(head.path);
  if (clean != head.path) {
    redirectToClean(head, res, clean);
    return nullptr;
  }
  const Route* chosen = nullptr;
  for (const auto& r : routes_) {
    if (r.path == head.path) {
      chosen = &r;
      break;
    }
    if (r.path == "/" && !chosen) chosen = &r;  // the catch-all, unless an exact path follows
  }
  if (!chosen) {
    notFound(res);
    return nullptr;
  }
  // The guard answers here from the header alone; the handler keeps its own guard, so that
  // no way of reaching it skips the checks.
  if (!guardAdmits(head, chosen->cls, res)) return nullptr;
  return chosen;
}

void Router::dispatch(const Request& req, Reply& res) const {
  if (const Route* r = admit(req, res)) r->handler(req, res);
}

}  // namespace fd

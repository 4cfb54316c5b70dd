#include "server/replies.h"

#include <string>

#include <httplib.h>

namespace fd {

void setHeader(httplib::Response& res, std::string_view key, std::string_view value) {
  std::string k(key);
  res.headers.erase(k);
  res.headers.emplace(std::move(k), std::string(value));
}

void plainError(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  setHeader(res, "Content-Type", "text/plain; charset=utf-8");
  setHeader(res, "X-Content-Type-Options", "nosniff");
  res.body = std::string(text) + "\n";
}

void textReply(httplib::Response& res, std::string_view text) {
  res.status = 200;
  setHeader(res, "Content-Type", "text/plain; charset=utf-8");
  res.body = std::string(text);
}

void notFound(httplib::Response& res) { plainError(res, 404, "404 page not found"); }
void forbidden(httplib::Response& res) { plainError(res, 403, "forbidden"); }

}  // namespace fd

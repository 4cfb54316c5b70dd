/*
 * The plain-text replies the routes share: a 200 body sent as given, or an error with its status,
 * a trailing line feed and nosniff.
 */
#include "server/replies.h"

#include <string>

namespace fd {

void plainError(Reply& res, int status, std::string_view text) {
  res.status = status;
  res.setHeader("Content-Type", "text/plain; charset=utf-8");
  res.setHeader("X-Content-Type-Options", "nosniff");
  res.body = std::string(text) + "\n";
}

void textReply(Reply& res, std::string_view text) {
  res.status = 200;
  res.setHeader("Content-Type", "text/plain; charset=utf-8");
  // Unlike plainError, no line feed is added here.
  res.body = std::string(text);
}

void notFound(Reply& res) { plainError(res, 404, "404 page not found"); }
void forbidden(Reply& res) { plainError(res, 403, "forbidden"); }

}  // namespace fd

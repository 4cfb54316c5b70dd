/*
 * Serves the embedded page; "/" also catches unknown paths, so any path but "/" gets 404.
 */
#include "page_html.h"
#include "server/handlers.h"
#include "server/replies.h"

namespace fd {

void handlePage(const Req& req, Res& res) {
  if (req.path != "/") return notFound(res);
  res.status = 200;
  res.setHeader("Content-Type", "text/html; charset=utf-8");
  res.body.assign(kPageHtml);
}

}  // namespace fd

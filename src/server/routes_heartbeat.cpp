/*
 * Hands the page's ping, bye and quit to the heartbeat, each answered in plain text.
 */
#include "app/heartbeat.h"
#include "server/handlers.h"
#include "server/replies.h"

namespace fd {

void handlePing(const Req&, Res& res) {
  recordPing();
  textReply(res, "ok");
}

void handleBye(const Req&, Res& res) {
  recordBye();
  textReply(res, "ok");
}

void handleQuit(const Req&, Res& res) {
  scheduleQuit();
  textReply(res, "bye");
}

}  // namespace fd

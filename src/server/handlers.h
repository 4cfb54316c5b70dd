#pragma once
// The handlers behind the route table; each runs after the guard.
#include <cstdint>

#include "server/http.h"

namespace fd {

using Req = Request;
using Res = Reply;

void handlePage(const Req&, Res&);  // "/" and every unknown path
void handlePing(const Req&, Res&);
void handleBye(const Req&, Res&);
void handleQuit(const Req&, Res&);
void handleScan(const Req&, Res&);
void handleCancel(const Req&, Res&);
void handleStatus(const Req&, Res&);
void handleResults(const Req&, Res&);
void handleImg(const Req&, Res&);
void handleThumb(const Req&, Res&);
void handleDelete(const Req&, Res&);
void handleUndo(const Req&, Res&);
void handlePickFolder(const Req&, Res&);
void handlePlaces(const Req&, Res&);
void handleReveal(const Req&, Res&);
void handleWeb(const Req&, Res&);

// The Hamming threshold of a similarity level: 1 → 6, 2 → 12, 3 → 20, else 0 (exact only).
int64_t levelThreshold(int64_t level);

}  // namespace fd

#include <mutex>

#include "scan/state.h"
#include "server/body.h"
#include "server/deletion.h"
#include "server/handlers.h"
#include "server/json_out.h"
#include "server/undo.h"

namespace fd {

void handleDelete(const Req& req, Res& res) {
  const DeleteRequest request = readDeleteRequest(req.body);
  // Held through every move and the reply: nothing else reads the results meanwhile.
  std::lock_guard lock(stateMu);
  if (scanRunning) return jsonRefusal(res, "Tarama sürerken silinemez");
  const DeletionOutcome out = deleteSelected(request);
  if (out.refusal) return jsonRefusal(res, out.refusal);
  jsonOut(res, mapObject({{"deleted", out.deleted}, {"fails", listOrNull(out.fails)}, {"freed", out.freed}}));
}

// Takes back the newest deletion; like a deletion it holds the lock throughout, so it waits for
// one that runs.
void handleUndo(const Req&, Res& res) {
  std::lock_guard lock(stateMu);
  if (scanRunning) return jsonRefusal(res, "Tarama sürerken geri alınamaz");
  const UndoOutcome out = undoLatest();
  jsonOut(res, mapObject({{"fails", listOrNull(out.fails)},
                          {"left", out.left},
                          {"rescan", out.rescan},
                          {"restored", out.restored}}));
}

}  // namespace fd

#include "scan/state.h"
#include "server/body.h"
#include "server/deletion.h"
#include "server/handlers.h"
#include "server/json_out.h"
#include "server/undo.h"

namespace fd {

void handleDelete(const Req& req, Res& res) {
  const DeleteRequest request = readDeleteRequest(req.body);
  const DeletionOutcome out = deleteSelected(request);
  if (out.refusal) return jsonRefusal(res, out.refusal);
  jsonOut(res, mapObject({{"deleted", out.deleted}, {"fails", listOrNull(out.fails)}, {"freed", out.freed}}));
}

// Takes back the newest deletion; it waits for a deletion or an undo that runs.
void handleUndo(const Req&, Res& res) {
  const UndoOutcome out = undoLatest();
  if (out.refusal) return jsonRefusal(res, out.refusal);
  jsonOut(res, mapObject({{"fails", listOrNull(out.fails)},
                          {"left", out.left},
                          {"rescan", out.rescan},
                          {"restored", out.restored}}));
}

}  // namespace fd

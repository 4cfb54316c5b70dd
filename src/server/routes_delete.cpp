#include <unordered_set>

#include "core/paths.h"
#include "platform/desktop.h"
#include "scan/state.h"
#include "server/body.h"
#include "server/handlers.h"
#include "server/json_out.h"

namespace fd {

namespace {

// Keeps the groups that still have two members, with a best copy and their waste redone.
std::vector<GroupRef> pruneGroups(const std::vector<GroupRef>& groups,
                                  const std::unordered_set<int64_t>& moved) {
  std::vector<GroupRef> kept;
  for (const auto& g : groups) {
    std::vector<GItem> left;
    for (const auto& m : g->Items)
      if (!moved.count(m.ID)) left.push_back(m);
    if (left.size() < 2) continue;
    bool hasBest = false;
    for (const auto& m : left) hasBest |= m.Best;
    if (!hasBest) left.front().Best = true;  // members stay ranked: the first is the best left
    g->Waste = 0;
    for (const auto& m : left)
      if (!m.Best) g->Waste += m.Size;
    g->Items = std::move(left);
    kept.push_back(g);
  }
  return kept;
}

}  // namespace

void handleDelete(const Req& req, Res& res) {
  const std::vector<int64_t> ids = readDeleteRequest(req.body).IDs;
  const std::unordered_set<int64_t> selection(ids.begin(), ids.end());

  // Held through every move and the reply: nothing else reads the results meanwhile.
  std::lock_guard lock(stateMu);
  if (scanRunning) return jsonRefusal(res, "Tarama sürerken silinemez");

  std::unordered_set<int64_t> grouped;
  for (const auto& g : allGroups) {
    size_t kept = 0;
    for (const auto& m : g->Items) {
      grouped.insert(m.ID);
      if (!selection.count(m.ID)) ++kept;
    }
    if (kept == 0)
      return jsonRefusal(
          res, "Bir grubun TÜM kopyaları seçilmiş. Her gruptan en az 1 dosya kalmalı.");
  }

  // Handled in the order the page listed them, so "fails" follows the page's selection.
  std::unordered_set<int64_t> tried, moved;
  std::vector<std::string> fails;
  int64_t freed = 0;
  for (const int64_t id : ids) {
    if (!tried.insert(id).second) continue;  // an id listed twice counts once
    if (!grouped.count(id) || id < 0 || id >= int64_t(allItems.size())) continue;
    const Item& it = *allItems[size_t(id)];
    if (auto failure = recycle(it.Path)) {
      fails.push_back(baseName(it.Path) + ": " + *failure);
      continue;
    }
    moved.insert(id);
    freed += it.Size;
  }
  allGroups = pruneGroups(allGroups, moved);
  jsonOut(res, mapObject({{"deleted", int64_t(moved.size())},
                          {"fails", listOrNull(fails)},
                          {"freed", freed}}));
}

}  // namespace fd

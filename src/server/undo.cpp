#include "server/undo.h"

#include <algorithm>
#include <unordered_set>

#include "platform/desktop.h"
#include "scan/grouping.h"
#include "scan/on_disk.h"
#include "scan/state.h"
#include "server/deletion_log.h"

namespace fd {

namespace {

using IdSet = std::unordered_set<int64_t>;

// A file that went back has a new change time (the rename sets it): the next deletion's check
// must accept it.
void refreshChangeTime(Item& it) {
  const auto now = identityOf(it.Path);
  if (now && now->known && it.Identity.known && now->volume == it.Identity.volume && now->index == it.Identity.index)
    it.Identity.changeNs = now->changeNs;
}

// The group as it was, less the members still out: those of this deletion that did not come
// back, and those pruned since (no longer in the group; where the group itself is gone, no
// longer on disk as the scan saw them). The best copy as before when it is back, else the
// best ranked left.
GroupRef rebuilt(const Group& was, const Group* now, const IdSet& left, const IdSet& restored) {
  IdSet present;
  if (now)
    for (const auto& m : now->Items) present.insert(m.ID);
  const auto stayed = [&](int64_t id) {
    if (left.count(id)) return false;
    return now ? present.count(id) > 0 : onDisk(*allItems[size_t(id)]) == OnDisk::Unchanged;
  };
  auto g = std::make_shared<Group>();
  g->ID = was.ID;
  g->Kind = was.Kind;
  for (const auto& m : was.Items)
    if (restored.count(m.ID) || stayed(m.ID)) g->Items.push_back(m);
  if (!makesAGroup(g->Items)) return nullptr;
  const bool bestBack = std::any_of(g->Items.begin(), g->Items.end(), [](const GItem& m) { return m.Best; });
  if (!bestBack) g->Items.front().Best = true;  // members stay ranked: the first is the best left
  g->Waste = wasteOf(g->Items, allItems);
  return g;
}

void restoreGroups(const std::vector<Group>& before, const IdSet& left, const IdSet& restored) {
  for (const Group& was : before) {
    const auto at = std::lower_bound(allGroups.begin(), allGroups.end(), was.ID,
                                     [](const GroupRef& g, int64_t id) { return g->ID < id; });
    const bool there = at != allGroups.end() && (*at)->ID == was.ID;
    GroupRef g = rebuilt(was, there ? at->get() : nullptr, left, restored);
    if (there && g) *at = std::move(g);
    else if (there) allGroups.erase(at);
    else if (g) allGroups.insert(at, std::move(g));
  }
}

}  // namespace

UndoOutcome undoLatest() {
  UndoOutcome out;
  if (deletionLog.empty()) return out;
  DeletionRecord record = std::move(deletionLog.back());
  deletionLog.pop_back();
  out.left = int64_t(deletionLog.size());
  out.rescan = scansStarted != record.scansBefore;

  IdSet restored;
  for (const MovedFile& f : record.files) {
    // The items of the scan that ran the deletion; a scan since has let them go, but its
    // record still names the path.
    const std::string& path = f.original;
    if (auto failure = restoreFromTrash(f.place, path)) {
      out.fails.push_back(failureLine(path, *failure));
      continue;
    }
    ++out.restored;
    restored.insert(f.id);
    if (!out.rescan && f.id >= 0 && f.id < int64_t(allItems.size())) refreshChangeTime(*allItems[size_t(f.id)]);
  }
  if (!out.rescan) restoreGroups(record.groupsBefore, IdSet(record.left.begin(), record.left.end()), restored);
  return out;
}

}  // namespace fd

#include "server/undo.h"

#include <algorithm>
#include <mutex>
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

const Group* publishedGroup(const std::vector<GroupRef>& groups, int64_t id) {
  const auto at = std::lower_bound(groups.begin(), groups.end(), id, [](const GroupRef& g, int64_t i) { return g->ID < i; });
  return at != groups.end() && (*at)->ID == id ? at->get() : nullptr;
}

// The group as it was, less the members still out: those of this deletion that did not come
// back, and those pruned since (no longer in the group; where the group itself is gone, no
// longer on disk as the scan saw them). The best copy as before when it is back, else the
// best ranked left.
GroupRef rebuilt(const Group& was, const Group* now, const IdSet& left, const IdSet& restored, const IdSet& unchanged,
                 const std::vector<ItemRef>& items) {
  IdSet present;
  if (now)
    for (const auto& m : now->Items) present.insert(m.ID);
  const auto stayed = [&](int64_t id) {
    if (left.count(id)) return false;
    return now ? present.count(id) > 0 : unchanged.count(id) > 0;
  };
  auto g = std::make_shared<Group>();
  g->ID = was.ID;
  g->Kind = was.Kind;
  for (const auto& m : was.Items)
    if (restored.count(m.ID) || stayed(m.ID)) g->Items.push_back(m);
  if (!makesAGroup(g->Items)) return nullptr;
  const bool bestBack = std::any_of(g->Items.begin(), g->Items.end(), [](const GItem& m) { return m.Best; });
  if (!bestBack) g->Items.front().Best = true;  // members stay ranked: the first is the best left
  g->Waste = wasteOf(g->Items, items);
  return g;
}

// The groups as they were, less what is still out, by id; null where a group is to go.
std::vector<std::pair<int64_t, GroupRef>> rebuiltGroups(const std::vector<Group>& before,
                                                         const std::vector<GroupRef>& now, const IdSet& left,
                                                         const IdSet& restored, const IdSet& unchanged,
                                                         const std::vector<ItemRef>& items) {
  std::vector<std::pair<int64_t, GroupRef>> out;
  for (const Group& was : before)
    out.emplace_back(was.ID, rebuilt(was, publishedGroup(now, was.ID), left, restored, unchanged, items));
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// The published groups with those put in their places by id, in one pass. Under stateMu.
std::vector<GroupRef> mergeGroups(const std::vector<GroupRef>& groups, const std::vector<std::pair<int64_t, GroupRef>>& back) {
  std::vector<GroupRef> merged;
  merged.reserve(groups.size() + back.size());
  auto b = back.begin();
  for (const auto& g : groups) {
    for (; b != back.end() && b->first < g->ID; ++b)
      if (b->second) merged.push_back(b->second);
    if (b != back.end() && b->first == g->ID) {
      if (b->second) merged.push_back(b->second);
      ++b;
      continue;
    }
    merged.push_back(g);
  }
  for (; b != back.end(); ++b)
    if (b->second) merged.push_back(b->second);
  return merged;
}

}  // namespace

UndoOutcome undoLatest() {
  UndoOutcome out;
  std::lock_guard moving(moveMu);
  DeletionRecord record;
  std::vector<GroupRef> groupsNow;
  std::vector<ItemRef> items;  // the items of the deletion's scan, while no scan has started since
  {
    std::lock_guard lock(stateMu);
    if (scanRunning) {
      out.refusal = "Tarama sürerken geri alınamaz";
      return out;
    }
    if (deletionLog.empty()) return out;
    record = std::move(deletionLog.back());
    deletionLog.pop_back();
    out.rescan = scansStarted != record.scansBefore;
    if (!out.rescan) {
      groupsNow = allGroups;
      items = allItems;
    }
  }

  // On disk, with the lock free.
  IdSet restored;
  std::vector<MovedFile> again;  // what may still come back
  std::vector<TrashRestore> restores;
  for (const MovedFile& f : record.files) restores.push_back({f.place, {f.original, f.root, f.folder}, std::nullopt});
  restoreAll(restores);
  for (size_t i = 0; i < restores.size(); ++i) {
    // The items of the scan that ran the deletion; a scan since has let them go, but its
    // record still names the path.
    MovedFile& f = record.files[i];
    if (const auto& failure = restores[i].failure) {
      out.fails.push_back(failureLine(f.original, *failure));
      if (mayComeBackLater(*failure)) again.push_back(std::move(f));
      continue;
    }
    ++out.restored;
    restored.insert(f.id);
    if (!out.rescan && f.id >= 0 && f.id < int64_t(items.size())) refreshChangeTime(*items[size_t(f.id)]);
  }
  IdSet left(record.left.begin(), record.left.end());
  // Members of groups the deletion dropped come back only while they are as the scan saw them.
  IdSet unchanged;
  for (const Group& was : record.groupsBefore)
    if (!out.rescan && !publishedGroup(groupsNow, was.ID))
      for (const auto& m : was.Items)
        if (!left.count(m.ID) && onDisk(*items[size_t(m.ID)]) == OnDisk::Unchanged) unchanged.insert(m.ID);

  std::vector<std::pair<int64_t, GroupRef>> back;
  if (!out.rescan) back = rebuiltGroups(record.groupsBefore, groupsNow, left, restored, unchanged, items);

  std::lock_guard lock(stateMu);
  if (!out.rescan) {
    allGroups = mergeGroups(allGroups, back);
    resultsChanged();
  }
  if (!again.empty()) {
    // Tried again by the next undo: what came back now is in its group from now on.
    record.files = std::move(again);
    std::erase_if(record.left, [&](int64_t id) { return restored.count(id) > 0; });
    deletionLog.push_back(std::move(record));
  }
  out.left = int64_t(deletionLog.size());
  return out;
}

}  // namespace fd

#include "server/deletion.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "core/text.h"
#include "platform/desktop.h"
#include "scan/grouping.h"
#include "scan/on_disk.h"
#include "scan/state.h"
#include "server/deletion_log.h"
#include "server/json_out.h"

namespace fd {

std::vector<DeletionRecord> deletionLog;

namespace {

using IdSet = std::unordered_set<int64_t>;

Item& itemOf(int64_t id) { return *allItems[size_t(id)]; }

std::optional<MoveFailure> failureOf(OnDisk state) {
  switch (state) {
    case OnDisk::Unchanged: return std::nullopt;
    case OnDisk::Changed: return MoveFailure{FailureKind::Changed};
    case OnDisk::Gone: return MoveFailure{FailureKind::Gone};
    case OnDisk::Unreachable: break;
  }
  return MoveFailure{FailureKind::Unreachable};
}

// What one request did to the members of the groups.
struct Pass {
  IdSet moved, gone, keptBack;
  std::vector<MovedFile> places;  // where each moved file went
  std::vector<std::string> fails;
  std::unordered_map<int64_t, EntryKey> entries;  // each member's entry, looked at once

  void fail(const std::string& path, const MoveFailure& why) { fails.push_back(failureLine(path, why)); }
  const EntryKey& entryOf(int64_t id) {
    auto it = entries.find(id);
    if (it == entries.end()) it = entries.emplace(id, entryKeyOf(itemOf(id).Path)).first;
    return it->second;
  }
};

// Whether the page may have shown this path for the id: a name that is not text reads alike
// for several files, so it counts only from a page that showed these very results.
bool shownAs(const std::string& path, const std::string& sent, const DeleteRequest& request) {
  if (asSent(path) != sent) return false;
  return isValidUtf8(path) || request.Publication == resultsPublication;
}

// The ids to move, each once, in the order the page listed them: only members of a group,
// and only where the page showed the path the id names now. An id the page showed that is in
// no group any more (another request moved it, or the results are another scan's) gets a
// line; ids alone are skipped in silence.
std::vector<int64_t> selectionOf(const DeleteRequest& request, const IdSet& grouped, Pass& pass) {
  std::vector<int64_t> order;
  IdSet tried;
  for (size_t i = 0; i < request.IDs.size(); ++i) {
    const int64_t id = request.IDs[i];
    const bool member = grouped.count(id) && id >= 0 && id < int64_t(allItems.size());
    // Grouped ids first: without paths, what is remembered stays within the groups, however
    // many ids come (with them, the body already holds as much).
    if (!member && !request.PathsValid) continue;
    if (!tried.insert(id).second) continue;
    if (request.PathsValid && (!member || !shownAs(itemOf(id).Path, request.Paths[i], request))) {
      pass.fail(request.Paths[i], {FailureKind::ResultsChanged});
      continue;
    }
    // Whatever the request says, what the user keeps stays; it counts as a copy that stays.
    if (itemOf(id).Protected) {
      pass.fail(itemOf(id).Path, {FailureKind::Protected});
      continue;
    }
    order.push_back(id);
  }
  return order;
}

// Before anything of a group moves, the members that stay are looked at on disk: those gone
// leave the group, and when none is left as the scan saw it, the best selected member that
// still is stays too. A member that is the very entry of a selected one (one file reached by
// two paths) is no copy of it.
void keepOneCopy(const Group& g, const IdSet& selected, Pass& pass) {
  std::vector<EntryKey> leaving;
  for (const auto& m : g.Items)
    if (selected.count(m.ID)) leaving.push_back(pass.entryOf(m.ID));
  const auto among = [](const std::vector<EntryKey>& list, const EntryKey& k) {
    return std::find(list.begin(), list.end(), k) != list.end();
  };
  bool copyLeft = false;
  for (const auto& m : g.Items) {
    if (selected.count(m.ID)) continue;
    const OnDisk state = onDisk(itemOf(m.ID));
    if (state == OnDisk::Gone) pass.gone.insert(m.ID);  // nobody asked to move it: no line
    copyLeft |= state == OnDisk::Unchanged && !among(leaving, pass.entryOf(m.ID));
  }
  if (copyLeft) return;
  for (const auto& m : g.Items)  // ranked: the first is the best
    if (selected.count(m.ID) && onDisk(itemOf(m.ID)) == OnDisk::Unchanged) {
      const EntryKey kept = pass.entryOf(m.ID);
      for (const auto& other : g.Items)
        if (selected.count(other.ID) && pass.entryOf(other.ID) == kept) pass.keptBack.insert(other.ID);
      return;
    }
}

void moveOne(int64_t id, const Group& g, Pass& pass) {
  Item& it = itemOf(id);
  if (pass.keptBack.count(id)) return pass.fail(it.Path, {FailureKind::OnlyCopy});
  // Looked at here to tell a gone file from a changed one; the move looks again at the last
  // moment.
  if (auto why = failureOf(onDisk(it))) {
    if (why->kind == FailureKind::Gone) pass.gone.insert(id);
    return pass.fail(it.Path, *why);
  }
  const FileIdentity was = it.Identity;
  MovedFile moved{id, it.Path, {}};
  const auto failure =
      recycle(it.Path, [&it](const EntryStatus& now) { return failureOf(judge(it, now)); }, &moved.place);
  if (failure) {
    if (failure->kind == FailureKind::Gone) pass.gone.insert(id);
    return pass.fail(it.Path, *failure);
  }
  pass.moved.insert(id);
  pass.places.push_back(std::move(moved));
  std::vector<Item*> others;
  for (const auto& m : g.Items)
    if (m.ID != id) others.push_back(&itemOf(m.ID));
  refreshLinks(was, others);
}

// Members that stayed but are the very entry of one that moved have moved with it.
void movedWithOthers(const Group& g, Pass& pass, IdSet& out) {
  std::vector<EntryKey> moved;
  for (const auto& m : g.Items)
    if (pass.moved.count(m.ID)) moved.push_back(pass.entryOf(m.ID));
  if (moved.empty()) return;
  for (const auto& m : g.Items)
    if (!pass.moved.count(m.ID) && pass.entries.count(m.ID) &&
        std::find(moved.begin(), moved.end(), pass.entries.at(m.ID)) != moved.end())
      out.insert(m.ID);
}

// Bytes freed: a file counts once, and only when every member of its group that links to it
// has been moved.
int64_t freedIn(const Group& g, const IdSet& moved) {
  int64_t freed = 0;
  std::vector<const FileIdentity*> counted;
  for (const auto& m : g.Items) {
    if (!moved.count(m.ID)) continue;
    const FileIdentity& id = itemOf(m.ID).Identity;
    bool whole = true, seen = false;
    for (const auto& other : g.Items)
      if (other.ID != m.ID && sameFile(itemOf(other.ID).Identity, id)) whole &= moved.count(other.ID) > 0;
    for (const FileIdentity* c : counted) seen |= sameFile(*c, id);
    if (!whole || seen) continue;
    counted.push_back(&id);
    freed += m.Size;
  }
  return freed;
}

// Keeps the groups that still have two members (not all of them kept); one that lost members
// gets a best copy and its waste redone.
std::vector<GroupRef> pruneGroups(const std::vector<GroupRef>& groups, const IdSet& leaving) {
  const auto leaves = [&](const GItem& m) { return leaving.count(m.ID) > 0; };
  std::vector<GroupRef> kept;
  kept.reserve(groups.size());
  for (const auto& g : groups) {
    if (std::none_of(g->Items.begin(), g->Items.end(), leaves)) {  // untouched: the published group itself
      kept.push_back(g);
      continue;
    }
    std::vector<GItem> members;
    std::remove_copy_if(g->Items.begin(), g->Items.end(), std::back_inserter(members), leaves);
    if (!makesAGroup(members)) continue;
    bool hasBest = false;
    for (const auto& m : members) hasBest |= m.Best;
    if (!hasBest) members.front().Best = true;  // members stay ranked: the first is the best left
    // A new group, the published one left as it was: the results reply reads those outside
    // the lock.
    auto left = std::make_shared<Group>(*g);
    left->Waste = wasteOf(members, allItems);
    left->Items = std::move(members);
    kept.push_back(std::move(left));
  }
  return kept;
}

}  // namespace

DeletionOutcome deleteSelected(const DeleteRequest& request) {
  DeletionOutcome out;
  if (request.HasPaths && !request.PathsValid) {
    out.fails.push_back(failureText({FailureKind::ResultsChanged}));
    return out;
  }
  IdSet grouped;
  for (const auto& g : allGroups)
    for (const auto& m : g->Items) grouped.insert(m.ID);
  Pass pass;
  const std::vector<int64_t> order = selectionOf(request, grouped, pass);
  const IdSet selected(order.begin(), order.end());

  std::unordered_map<int64_t, const Group*> groupOf;
  std::vector<const Group*> touched;
  for (const auto& g : allGroups) {
    size_t staying = 0, chosen = 0;
    for (const auto& m : g->Items) {
      if (!selected.count(m.ID)) ++staying;
      else ++chosen, groupOf[m.ID] = g.get();
    }
    if (staying == 0) {
      out.refusal = "Bir grubun TÜM kopyaları seçilmiş. Her gruptan en az 1 dosya kalmalı.";
      return out;
    }
    if (chosen > 0) touched.push_back(g.get());
  }

  // As they were, for taking the deletion back.
  std::vector<Group> before;
  for (const Group* g : touched) before.push_back(*g);
  for (const Group* g : touched) keepOneCopy(*g, selected, pass);
  for (const int64_t id : order) moveOne(id, *groupOf.at(id), pass);
  IdSet leaving = pass.moved;
  for (const Group* g : touched) movedWithOthers(*g, pass, leaving);
  for (const Group* g : touched) out.freed += freedIn(*g, leaving);
  leaving.insert(pass.gone.begin(), pass.gone.end());
  if (!leaving.empty()) {
    allGroups = pruneGroups(allGroups, leaving);
    resultsChanged();
  }
  out.deleted = int64_t(pass.moved.size());
  out.fails = std::move(pass.fails);
  if (!pass.places.empty())
    deletionLog.push_back({std::move(pass.places), std::move(before), {leaving.begin(), leaving.end()}, scansStarted});
  return out;
}

}  // namespace fd

#include "server/deletion.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/paths.h"
#include "core/text.h"
#include "platform/desktop.h"
#include "scan/grouping.h"
#include "scan/on_disk.h"
#include "scan/state.h"
#include "server/deletion_log.h"
#include "server/items.h"
#include "server/json_out.h"

namespace fd {

std::vector<DeletionRecord> deletionLog;

namespace {

using IdSet = std::unordered_set<int64_t>;

std::optional<MoveFailure> failureOf(OnDisk state) {
  switch (state) {
    case OnDisk::Unchanged: return std::nullopt;
    case OnDisk::Changed: return MoveFailure{FailureKind::Changed};
    case OnDisk::Gone: return MoveFailure{FailureKind::Gone};
    case OnDisk::Unreachable: break;
  }
  return MoveFailure{FailureKind::Unreachable};
}

// What the deletion took from the results under the lock, for the work on disk without it:
// the groups it touches, their members' items, and what the request asked.
struct Plan {
  std::vector<int64_t> order;            // to move, once each, in the order the page listed them
  std::vector<const Group*> touched;     // the groups that hold one of them
  std::vector<GroupRef> held;            // ... kept alive while the lock is free
  std::unordered_map<int64_t, const Group*> groupOf;
  std::unordered_map<int64_t, ItemRef> items;  // every member of those groups
  std::vector<std::string> roots;        // the roots of the scan that found them
  uint64_t scans = 0;
};

// What one request did to the members of the groups.
struct Pass {
  explicit Pass(const Plan& p) : plan(p) {}
  const Plan& plan;
  IdSet moved, gone, keptBack;
  std::vector<MovedFile> places;  // where each moved file went
  std::vector<std::string> fails;
  std::unordered_map<int64_t, EntryKey> entries;  // each member's entry, looked at once

  Item& item(int64_t id) const { return *plan.items.at(id); }
  void fail(const std::string& path, const MoveFailure& why) { fails.push_back(failureLine(path, why)); }
  const EntryKey& entryOf(int64_t id) {
    auto it = entries.find(id);
    if (it == entries.end()) it = entries.emplace(id, entryKeyOf(item(id).Path)).first;
    return it->second;
  }
};

// Every member of the request told that the results it was made from are not these.
void failEvery(const DeleteRequest& request, std::vector<std::string>& fails) {
  IdSet told;
  for (size_t i = 0; i < request.IDs.size(); ++i) {
    const int64_t id = request.IDs[i];
    if (!told.insert(id).second) continue;
    if (request.PathsValid) fails.push_back(failureLine(request.Paths[i], {FailureKind::ResultsChanged}));
    else if (isGrouped(id)) fails.push_back(failureLine(allItems[size_t(id)]->Path, {FailureKind::ResultsChanged}));
  }
}

// The ids to move, each once, in the order the page listed them: only members of a group,
// and only where the page showed the path the id names now. An id the page showed that is in
// no group any more (another request moved it, or the results are another scan's) gets a
// line; ids alone are skipped in silence. Under stateMu.
std::vector<int64_t> selectionOf(const DeleteRequest& request, std::vector<std::string>& fails) {
  std::vector<int64_t> order;
  IdSet tried;
  for (size_t i = 0; i < request.IDs.size(); ++i) {
    const int64_t id = request.IDs[i];
    const bool member = isGrouped(id);
    // Grouped ids first: without paths, what is remembered stays within the groups, however
    // many ids come (with them, the body already holds as much).
    if (!member && !request.PathsValid) continue;
    if (!tried.insert(id).second) continue;
    const Item* it = member ? allItems[size_t(id)].get() : nullptr;
    if (request.PathsValid && (!member || asSent(it->Path) != request.Paths[i])) {
      fails.push_back(failureLine(request.Paths[i], {FailureKind::ResultsChanged}));
      continue;
    }
    // Whatever the request says, what the user keeps stays; it counts as a copy that stays.
    if (it->Protected) {
      fails.push_back(failureLine(it->Path, {FailureKind::Protected}));
      continue;
    }
    order.push_back(id);
  }
  return order;
}

// Under stateMu: the refusal, or the plan. Results with a name that is not text carry their
// number, since such names read alike on the page ("x\xfe.png" and a file literally named
// "x\uFFFD.png"): a request for them must name the results it showed, or nothing of it moves.
const char* planDeletion(const DeleteRequest& request, Plan& plan, std::vector<std::string>& fails) {
  if (scanRunning) return "Tarama sürerken silinemez";
  if (request.HasPaths && !request.PathsValid) {
    fails.push_back(failureText({FailureKind::ResultsChanged}));
    return nullptr;
  }
  if (resultsCarryNumber() && request.Publication != resultsPublication) {
    failEvery(request, fails);
    return nullptr;
  }
  plan.order = selectionOf(request, fails);
  const IdSet selected(plan.order.begin(), plan.order.end());
  for (const auto& g : allGroups) {
    size_t staying = 0, chosen = 0;
    for (const auto& m : g->Items) {
      if (!selected.count(m.ID)) ++staying;
      else ++chosen, plan.groupOf[m.ID] = g.get();
    }
    if (staying == 0) return "Bir grubun TÜM kopyaları seçilmiş. Her gruptan en az 1 dosya kalmalı.";
    if (chosen == 0) continue;
    plan.touched.push_back(g.get());
    plan.held.push_back(g);
    for (const auto& m : g->Items) plan.items.emplace(m.ID, allItems[size_t(m.ID)]);
  }
  plan.roots = scanRoots;
  plan.scans = scansStarted;
  return nullptr;
}

// Before anything of a group moves, the members that stay are looked at on disk: those gone
// leave the group, and when none is left as the scan saw it, the best selected member that
// still is stays too. A member that is the very entry of a selected one (one file reached by
// two paths) is no copy of it. The members that stay and count as copies of what moves.
std::vector<const Item*> keepOneCopy(const Group& g, const IdSet& selected, Pass& pass) {
  std::vector<EntryKey> leaving;
  for (const auto& m : g.Items)
    if (selected.count(m.ID)) leaving.push_back(pass.entryOf(m.ID));
  const auto among = [](const std::vector<EntryKey>& list, const EntryKey& k) {
    return std::find(list.begin(), list.end(), k) != list.end();
  };
  std::vector<const Item*> copies;
  for (const auto& m : g.Items) {
    if (selected.count(m.ID)) continue;
    const OnDisk state = onDisk(pass.item(m.ID));
    if (state == OnDisk::Gone) pass.gone.insert(m.ID);  // nobody asked to move it: no line
    if (state == OnDisk::Unchanged && !among(leaving, pass.entryOf(m.ID))) copies.push_back(&pass.item(m.ID));
  }
  if (!copies.empty()) return copies;
  for (const auto& m : g.Items)  // ranked: the first is the best
    if (selected.count(m.ID) && onDisk(pass.item(m.ID)) == OnDisk::Unchanged) {
      const EntryKey kept = pass.entryOf(m.ID);
      for (const auto& other : g.Items)
        if (selected.count(other.ID) && pass.entryOf(other.ID) == kept) pass.keptBack.insert(other.ID);
      return {&pass.item(m.ID)};
    }
  return copies;
}

// The root the walk found a path under: the longest root that holds it (a walk enters no
// link below its root, so a shorter root holds it only where no link is on the way).
std::string rootOf(const std::string& path, const std::vector<std::string>& roots) {
  const std::string clean = cleanPath(path);
  std::string best;
  for (const auto& r : roots) {
    const std::string root = cleanPath(r);
    const bool holds = root == "/" || (clean.size() > root.size() && clean.compare(0, root.size(), root) == 0 &&
                                       clean[root.size()] == '/');
    if (holds && root.size() >= best.size()) best = root;
  }
  return best.empty() ? "/" : best;
}

// The moves, one after another: each checked at the last moment against what the scan saw,
// and, once arrived, kept only while a copy that stays is still there as the scan saw it.
void moveAll(Pass& pass, const std::unordered_map<const Group*, std::vector<const Item*>>& copiesOf) {
  const Plan& plan = pass.plan;
  std::vector<TrashMove> moves;
  std::vector<int64_t> movedIds;
  std::vector<std::optional<std::string>> lines(plan.order.size());
  std::vector<size_t> lineOf;
  for (size_t i = 0; i < plan.order.size(); ++i) {
    const int64_t id = plan.order[i];
    Item& it = pass.item(id);
    if (pass.keptBack.count(id)) {
      lines[i] = failureLine(it.Path, {FailureKind::OnlyCopy});
      continue;
    }
    const Group* g = plan.groupOf.at(id);
    const std::vector<const Item*>& copies = copiesOf.at(g);
    TrashMove m;
    m.path = it.Path;
    m.check = [&it](const EntryStatus& now) { return failureOf(unlessGone(it, judge(it, now))); };
    m.arrived = [&it, &copies, g, &pass]() -> std::optional<MoveFailure> {
      const bool copyLeft = std::any_of(copies.begin(), copies.end(), [](const Item* c) { return stillThereOpened(*c); });
      if (!copyLeft) return MoveFailure{copies.empty() ? FailureKind::OnlyCopy : FailureKind::SameFile};
      // Moving one hard link changes the change time the others show.
      std::vector<Item*> others;
      for (const auto& member : g->Items)
        if (member.ID != it.ID) others.push_back(&pass.item(member.ID));
      refreshLinks(it.Identity, others);
      return std::nullopt;
    };
    moves.push_back(std::move(m));
    movedIds.push_back(id);
    lineOf.push_back(i);
  }
  recycleAll(moves);
  for (size_t k = 0; k < moves.size(); ++k) {
    const int64_t id = movedIds[k];
    const Item& it = pass.item(id);
    if (const auto& why = moves[k].failure) {
      if (why->kind == FailureKind::Gone) pass.gone.insert(id);
      lines[lineOf[k]] = failureLine(it.Path, *why);
      continue;
    }
    pass.moved.insert(id);
    pass.places.push_back({id, it.Path, std::move(moves[k].place), rootOf(it.Path, plan.roots), it.Folder});
  }
  for (auto& line : lines)
    if (line) pass.fails.push_back(std::move(*line));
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
int64_t freedIn(const Group& g, const IdSet& moved, const Pass& pass) {
  int64_t freed = 0;
  std::vector<const FileIdentity*> counted;
  for (const auto& m : g.Items) {
    if (!moved.count(m.ID)) continue;
    const FileIdentity& id = pass.item(m.ID).Identity;
    bool whole = true, seen = false;
    for (const auto& other : g.Items)
      if (other.ID != m.ID && sameFile(pass.item(other.ID).Identity, id)) whole &= moved.count(other.ID) > 0;
    for (const FileIdentity* c : counted) seen |= sameFile(*c, id);
    if (!whole || seen) continue;
    counted.push_back(&id);
    freed += m.Size;
  }
  return freed;
}

// Keeps the groups that still have two members (not all of them kept); one that lost members
// gets a best copy and its waste redone. Only the groups the deletion touched can have lost
// any. Under stateMu.
std::vector<GroupRef> pruneGroups(const std::vector<GroupRef>& groups, const std::vector<const Group*>& touched,
                                  const IdSet& leaving) {
  const std::unordered_set<const Group*> looked(touched.begin(), touched.end());
  const auto leaves = [&](const GItem& m) { return leaving.count(m.ID) > 0; };
  std::vector<GroupRef> kept;
  kept.reserve(groups.size());
  for (const auto& g : groups) {
    if (!looked.count(g.get()) || std::none_of(g->Items.begin(), g->Items.end(), leaves)) {
      kept.push_back(g);  // untouched: the published group itself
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
  std::lock_guard moving(moveMu);
  Plan plan;
  {
    std::lock_guard lock(stateMu);
    out.refusal = planDeletion(request, plan, out.fails);
  }
  if (out.refusal || plan.order.empty()) {
    if (out.refusal) out.fails.clear();
    return out;
  }

  // On disk, with the lock free: the page, its thumbnails and the status are served meanwhile.
  Pass pass(plan);
  pass.fails = std::move(out.fails);
  const IdSet selected(plan.order.begin(), plan.order.end());
  std::vector<Group> before;  // as they were, for taking the deletion back
  std::unordered_map<const Group*, std::vector<const Item*>> copiesOf;
  for (const Group* g : plan.touched) {
    before.push_back(*g);
    copiesOf[g] = keepOneCopy(*g, selected, pass);
  }
  moveAll(pass, copiesOf);
  IdSet leaving = pass.moved;
  for (const Group* g : plan.touched) movedWithOthers(*g, pass, leaving);
  for (const Group* g : plan.touched) out.freed += freedIn(*g, leaving, pass);
  leaving.insert(pass.gone.begin(), pass.gone.end());
  out.deleted = int64_t(pass.moved.size());
  out.fails = std::move(pass.fails);

  std::lock_guard lock(stateMu);
  if (!leaving.empty()) {
    allGroups = pruneGroups(allGroups, plan.touched, leaving);
    resultsChanged();
  }
  if (!pass.places.empty())
    deletionLog.push_back({std::move(pass.places), std::move(before), {leaving.begin(), leaving.end()}, plan.scans});
  return out;
}

}  // namespace fd

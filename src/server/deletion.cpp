#include "server/deletion.h"

#include <unordered_map>
#include <unordered_set>

#include "platform/desktop.h"
#include "scan/grouping.h"
#include "scan/on_disk.h"
#include "scan/state.h"
#include "server/json_out.h"

namespace fd {

namespace {

using IdSet = std::unordered_set<int64_t>;

Item& itemOf(int64_t id) { return *allItems[size_t(id)]; }

// What one request did to the members of the groups.
struct Pass {
  IdSet moved, gone, keptBack;
  std::vector<std::string> fails;

  void fail(const std::string& path, FailureKind kind) { fails.push_back(failureLine(path, {kind})); }
};

// The ids to move, each once, in the order the page listed them: only members of a group,
// and only where the page showed the path the id names now.
std::vector<int64_t> selectionOf(const DeleteRequest& request, const IdSet& grouped, Pass& pass) {
  std::vector<int64_t> order;
  IdSet tried;
  for (size_t i = 0; i < request.IDs.size(); ++i) {
    const int64_t id = request.IDs[i];
    // Grouped ids first: what is remembered stays within the groups, however many ids come.
    if (!grouped.count(id) || id < 0 || id >= int64_t(allItems.size())) continue;
    if (!tried.insert(id).second) continue;
    if (request.PathsValid && asSent(itemOf(id).Path) != request.Paths[i]) {
      pass.fail(request.Paths[i], FailureKind::ResultsChanged);
      continue;
    }
    order.push_back(id);
  }
  return order;
}

// Before anything of a group moves, the members that stay are looked at on disk: those gone
// leave the group, and when none is left as the scan saw it, the best selected member that
// still is stays too.
void keepOneCopy(const Group& g, const IdSet& selected, Pass& pass) {
  bool copyLeft = false;
  for (const auto& m : g.Items) {
    if (selected.count(m.ID)) continue;
    const OnDisk state = onDisk(itemOf(m.ID));
    copyLeft |= state == OnDisk::Unchanged;
    if (state == OnDisk::Gone) {
      pass.gone.insert(m.ID);
      pass.fail(m.Path, FailureKind::Gone);
    }
  }
  if (copyLeft) return;
  for (const auto& m : g.Items)  // ranked: the first is the best
    if (selected.count(m.ID) && onDisk(itemOf(m.ID)) == OnDisk::Unchanged) {
      pass.keptBack.insert(m.ID);
      return;
    }
}

void moveOne(int64_t id, const Group& g, Pass& pass) {
  Item& it = itemOf(id);
  if (pass.keptBack.count(id)) return pass.fail(it.Path, FailureKind::OnlyCopy);
  switch (onDisk(it)) {
    case OnDisk::Changed: return pass.fail(it.Path, FailureKind::Changed);
    case OnDisk::Unreachable: return pass.fail(it.Path, FailureKind::Unreachable);
    case OnDisk::Gone:
      pass.gone.insert(id);
      return pass.fail(it.Path, FailureKind::Gone);
    case OnDisk::Unchanged: break;
  }
  const FileIdentity was = it.Identity;
  if (auto failure = recycle(it.Path)) return pass.fails.push_back(failureLine(it.Path, *failure));
  pass.moved.insert(id);
  std::vector<Item*> others;
  for (const auto& m : g.Items)
    if (m.ID != id) others.push_back(&itemOf(m.ID));
  refreshLinks(was, others);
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

// Keeps the groups that still have two members, with a best copy and their waste redone.
std::vector<GroupRef> pruneGroups(const std::vector<GroupRef>& groups, const IdSet& leaving) {
  std::vector<GroupRef> kept;
  for (const auto& g : groups) {
    std::vector<GItem> members;
    for (const auto& m : g->Items)
      if (!leaving.count(m.ID)) members.push_back(m);
    if (members.size() < 2) continue;
    bool hasBest = false;
    for (const auto& m : members) hasBest |= m.Best;
    if (!hasBest) members.front().Best = true;  // members stay ranked: the first is the best left
    g->Waste = wasteOf(members, allItems);
    g->Items = std::move(members);
    kept.push_back(g);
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

  for (const Group* g : touched) keepOneCopy(*g, selected, pass);
  for (const int64_t id : order) moveOne(id, *groupOf.at(id), pass);
  for (const Group* g : touched) out.freed += freedIn(*g, pass.moved);

  IdSet leaving = pass.moved;
  leaving.insert(pass.gone.begin(), pass.gone.end());
  if (!leaving.empty()) {
    allGroups = pruneGroups(allGroups, leaving);
    resultsChanged();
  }
  out.deleted = int64_t(pass.moved.size());
  out.fails = std::move(pass.fails);
  return out;
}

}  // namespace fd

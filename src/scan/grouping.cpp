#include "scan/grouping.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/paths.h"
#include "core/threads.h"
#include "scan/forest.h"
#include "scan/on_disk.h"
#include "scan/pair_search.h"
#include "scan/ranking.h"
#include "scan/state.h"
#include "scan/turned_pairs.h"

namespace fd {

namespace {

// Member x against the first member f: its match, and with turns the orientation of f that
// looks most like it.
struct Likeness {
  int64_t match = 0;
  int orientation = 0;
};
Likeness likenessOf(const Item& x, const Item& f, bool turns) {
  if (!turns || &x == &f || !x.hashOK || !f.hashOK || !f.Turned || (!x.sha.empty() && x.sha == f.sha))
    return {matchPercent(x, f), 0};
  const BestTurn best = bestTurn(*f.Turned, double(f.W) / double(f.H), x.h, double(x.W) / double(x.H));
  return {matchOfDistance(best.distance), best.orientation};
}

GroupRef makeGroup(std::vector<const Item*> members, const std::vector<ItemRef>& items, bool turns) {
  std::vector<std::pair<RankKey, const Item*>> ranked;
  ranked.reserve(members.size());
  for (const Item* m : members) ranked.push_back({rankKey(*m), m});
  // What the user keeps comes first, so that the best copy is one of it.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.second->Protected != b.second->Protected) return a.second->Protected;
    return better(a.first, b.first);
  });
  for (size_t i = 0; i < ranked.size(); ++i) members[i] = ranked[i].second;
  const Item& first = *members.front();
  const bool same = !first.sha.empty() && std::all_of(members.begin(), members.end(), [&](auto* m) {
    return m->sha == first.sha;
  });
  auto g = std::make_shared<Group>();
  g->Kind = same ? kKindSame : kKindSimilar;
  for (size_t i = 0; i < members.size(); ++i) {
    const Item& m = *members[i];
    const Likeness like = likenessOf(m, first, turns);
    g->Items.push_back(GItem{m.ID, baseName(m.Path), dirName(m.Path), m.Path, m.Size, m.W, m.H,
                             formatMod(m.Mod), i == 0, like.match, m.Protected, turnDegrees(like.orientation),
                             isMirrored(like.orientation)});
  }
  g->Waste = wasteOf(g->Items, items);
  return g;
}

}  // namespace

int64_t wasteOf(const std::vector<GItem>& members, const std::vector<ItemRef>& items) {
  std::vector<const FileIdentity*> kept, counted;  // groups are small: a list is enough
  const auto among = [](const std::vector<const FileIdentity*>& list, const FileIdentity& id) {
    return std::any_of(list.begin(), list.end(), [&](const FileIdentity* k) { return sameFile(*k, id); });
  };
  for (const auto& m : members)
    if (m.Best || m.Protected) kept.push_back(&items[size_t(m.ID)]->Identity);
  int64_t waste = 0;
  for (const auto& m : members) {
    if (m.Best || m.Protected) continue;
    const FileIdentity& id = items[size_t(m.ID)]->Identity;
    if (among(kept, id) || among(counted, id)) continue;
    counted.push_back(&id);
    waste += m.Size;
  }
  return waste;
}

bool makesAGroup(const std::vector<GItem>& members) {
  return members.size() >= 2 && !std::all_of(members.begin(), members.end(), [](const GItem& m) { return m.Protected; });
}

std::vector<GroupRef> buildGroups(const std::vector<ItemRef>& items, int64_t threshold, int workers,
                                  PairMemory* memory, const SearchProgress& progress, bool turns) {
  Forest<int64_t> forest(items.size());

  std::unordered_map<std::string_view, int64_t> firstHolder;  // views of the items' own texts
  for (const auto& it : items) {
    if (it->sha.empty()) continue;
    auto [pos, fresh] = firstHolder.emplace(it->sha, it->ID);
    if (!fresh) forest.unite(it->ID, pos->second);
  }

  if (threshold > 0) {
    std::vector<Candidate> candidates;
    for (const auto& it : items)
      if (it->hashOK) candidates.push_back(candidateOf(*it));
    for (const auto& [p, q] : linkSimilar(candidates, threshold, workers, cancelFlag, memory, progress))
      forest.unite(p, q);
    if (turns) {
      std::vector<TurnedCandidate> turned;
      for (const auto& it : items)
        if (it->hashOK && it->Turned) turned.push_back({it->ID, double(it->W) / double(it->H), it->Turned.get()});
      for (const auto& [p, q] : linkTurned(turned, threshold, workers, cancelFlag)) forest.unite(p, q);
    }
  }

  // Components of two or more items, in the order of their first member whatever roots the
  // unions chose: groups of equal waste come out in the same order however the pairs were found.
  std::vector<int64_t> root(items.size()), size(items.size(), 0);
  for (const auto& it : items) ++size[size_t(root[size_t(it->ID)] = forest.find(it->ID))];
  std::vector<int64_t> slot(items.size(), -1);
  std::vector<std::vector<const Item*>> several;  // the components that make a group
  for (const auto& it : items) {
    const auto r = size_t(root[size_t(it->ID)]);
    if (size[r] < 2) continue;
    if (slot[r] < 0) {
      slot[r] = int64_t(several.size());
      several.emplace_back().reserve(size_t(size[r]));
    }
    several[size_t(slot[r])].push_back(it.get());
  }
  // Nothing in a group whose members are all kept may move: it is no group.
  std::erase_if(several, [](const std::vector<const Item*>& members) {
    return std::all_of(members.begin(), members.end(), [](const Item* m) { return m->Protected; });
  });
  std::vector<GroupRef> groups(several.size());
  forEachIndex(several.size(), workers, [&](size_t i) { groups[i] = makeGroup(std::move(several[i]), items, turns); }, 1);
  std::stable_sort(groups.begin(), groups.end(),
                   [](const GroupRef& a, const GroupRef& b) { return a->Waste > b->Waste; });
  for (size_t i = 0; i < groups.size(); ++i) groups[i]->ID = int64_t(i);
  return groups;
}

void publishResults(std::vector<ItemRef> items, std::vector<GroupRef> groups, const ScanChoices& choices) {
  {
    std::lock_guard lock(stateMu);
    resultsChoices = choices;
    resultsPublication = nextPublication();
    std::swap(allItems, items);
    std::swap(allGroups, groups);
    resultsChanged();
    scanPhase = kPhaseDone;
  }
  // The earlier lists (emptied when this scan began, unless a test published them) are let
  // go here, outside the lock.
}

}  // namespace fd

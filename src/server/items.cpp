/*
 * Looks up a found file by the id the page sends: parseId reads the id, and getItem takes stateMu,
 * then asks isGrouped, which answers from an index of the current results. groupedIndex builds
 * that index again only when resultsVersion has changed since it was last built. Each build marks
 * every id held by a member of any group and notes whether any member's path is not valid UTF-8.
 */
#include "server/items.h"

#include <charconv>
#include <mutex>

#include "core/text.h"
#include "scan/state.h"

namespace fd {

namespace {

// Which ids are grouped, and whether a grouped path is not text, as of one version of the
// results. Guarded by stateMu.
struct GroupedIndex {
  bool made = false;
  uint64_t version = 0;
  std::vector<bool> grouped;
  bool rawNames = false;
};
GroupedIndex& groupedIndex() {
  static GroupedIndex& index = *new GroupedIndex;  // requests may outlive the end of main
  // Reused while the results version is unchanged.
  if (index.made && index.version == resultsVersion) return index;
  index.made = true;
  index.version = resultsVersion;
  index.grouped.assign(allItems.size(), false);
  index.rawNames = false;
  for (const auto& g : allGroups)
    for (const auto& m : g->Items) {
      // A member whose ID falls outside allItems is never marked, so isGrouped stays false for it.
      if (m.ID >= 0 && m.ID < int64_t(allItems.size())) index.grouped[size_t(m.ID)] = true;
      index.rawNames = index.rawNames || !isValidUtf8(m.Path);
    }
  return index;
}

}  // namespace

bool isGrouped(int64_t id) {
  const GroupedIndex& index = groupedIndex();
  return id >= 0 && id < int64_t(index.grouped.size()) && index.grouped[size_t(id)];
}

bool resultsCarryNumber() { return groupedIndex().rawNames; }

std::optional<int64_t> parseId(std::string_view text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const bool plus = !text.empty() && text[0] == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // std::from_chars reads a leading '-' but not a '+', so the '+' is stripped first; without this
  // check "+-5" would parse as -5.
  if (plus && !digit(text[0])) return std::nullopt;  // "+-5", "+ 5"
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

ItemRef getItem(std::string_view idText) {
  const auto id = parseId(idText);
  std::lock_guard lock(stateMu);
  // The id is parsed before the lock is taken.
  if (!id || !isGrouped(*id)) return nullptr;
  return allItems[size_t(*id)];
}

}  // namespace fd

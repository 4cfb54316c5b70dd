/*
 * Keeps two maps: one keyed by folder identity and system-compared name, one by compared path. The
 * first try_emplace of a key keeps its id, and each later call returns that id.
 */
#include "scan/seen_entries.h"

#include "platform/path_key.h"

namespace fd {

size_t SeenEntries::KeyHash::operator()(const Key& k) const {
  // Mixes the name hash with the index and volume, so same-named files in different folders spread
  // over different buckets.
  return std::hash<std::string>()(k.name) ^ (k.index * 0x9E3779B97F4A7C15ull) ^ (k.volume << 1);
}

std::optional<int64_t> SeenEntries::noteOrFind(const FolderIdentity& folder, std::string_view name,
                                               std::string_view path, int64_t id) {
  if (folder.known) {
    const auto [at, added] = entries_.try_emplace(Key{folder.volume, folder.index, pathKey(name)}, id);
    return added ? std::nullopt : std::optional(at->second);
  }
  const auto [at, added] = paths_.try_emplace(pathKey(path), id);
  return added ? std::nullopt : std::optional(at->second);
}

}  // namespace fd

#pragma once
// The directory entries a scan has collected, so that one reached again through another root
// (a link, a bind mount, a mapped drive letter, other letter case) counts once.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/files.h"

namespace fd {

class SeenEntries {
 public:
  // Notes the entry `name` in `folder` (found at `path`) as item `id`, unless it was collected
  // before: then the id it was collected as. An entry is its folder, by identity, and its
  // name, compared as the system compares names; where the folder's identity is unknown, the
  // path alone tells.
  std::optional<int64_t> noteOrFind(const FolderIdentity& folder, std::string_view name, std::string_view path,
                                    int64_t id);

 private:
  struct Key {
    uint64_t volume, index;
    std::string name;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  std::unordered_map<Key, int64_t, KeyHash> entries_;
  std::unordered_map<std::string, int64_t> paths_;
};

}  // namespace fd

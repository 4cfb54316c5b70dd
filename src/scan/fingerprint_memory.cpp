#include "scan/fingerprint_memory.h"

namespace fd {

const Fingerprints* FingerprintMemory::recall(const Item& item) const {
  if (!item.Identity.known) return nullptr;
  const auto it = files_.find(item.Path);
  if (it == files_.end()) return nullptr;
  const RememberedFile& f = it->second;
  if (f.size != item.Size || f.mtimeNs != item.Mod || !(f.identity == item.Identity)) return nullptr;
  return &f.prints;
}

void FingerprintMemory::keepOnly(const std::vector<ItemRef>& items,
                                 std::vector<std::optional<Fingerprints>>&& learned) {
  std::unordered_map<std::string, RememberedFile> kept;
  kept.reserve(items.size());
  for (const auto& it : items) {
    auto& slot = learned[size_t(it->ID)];
    if (!slot || !it->Identity.known) continue;
    kept.insert_or_assign(it->Path, RememberedFile{it->Size, it->Mod, it->Identity, std::move(*slot)});
  }
  files_ = std::move(kept);
}

FingerprintMemory& fingerprintMemory() {
  static FingerprintMemory memory;
  return memory;
}

}  // namespace fd

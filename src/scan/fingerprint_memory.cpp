/*
 * Keeps each file's fingerprints by path between scans and returns them only while the file still
 * matches. recall and recallEach only read during analysis; keepOnly then stamps every kept entry
 * with a new scan number and erases the rest.
 */
#include "scan/fingerprint_memory.h"

#include "core/threads.h"
#include "scan/state.h"

namespace fd {

const Fingerprints* FingerprintMemory::recall(const Item& item) const {
  if (!item.Identity.known) return nullptr;
  const auto it = files_.find(item.Path);
  if (it == files_.end()) return nullptr;
  const RememberedFile& f = it->second.file;
  // Any change of size, modification time or identity means another file, so nothing is reused.
  if (f.size != item.Size || f.mtimeNs != item.Mod || !(f.identity == item.Identity)) return nullptr;
  return &f.prints;
}

void FingerprintMemory::recallEach(const std::vector<ItemRef>& items, const std::vector<size_t>& ids,
                                   std::vector<const Fingerprints*>& recalled) const {
  // Each index writes only its own slot, so the workers need no lock; `recalled` must already
  // cover every ID.
  if (!files_.empty()) forEachIndex(ids.size(), workerCount(), [&](size_t k) { recalled[ids[k]] = recall(*items[ids[k]]); });
}

void FingerprintMemory::keepOnly(const std::vector<ItemRef>& items, std::vector<Learned>&& learned) {
  // Updated in place: a rescan of the same files allocates nothing new.
  const uint64_t scan = ++scans_;
  for (const auto& it : items) {
    Learned& slot = learned[size_t(it->ID)];
    // An untouched file keeps whatever entry its path holds, restamped only.
    if (slot.untouched) {
      if (const auto kept = files_.find(it->Path); kept != files_.end()) kept->second.scan = scan;
      continue;
    }
    // An unknown identity or an empty slot makes no entry, so the erase below drops any old one.
    if (!it->Identity.known || (!slot.unchanged && !slot.fresh)) continue;
    Entry& e = files_[it->Path];
    if (!slot.unchanged) e.file = RememberedFile{it->Size, it->Mod, it->Identity, std::move(*slot.fresh)};
    e.scan = scan;
  }
  // Only entries stamped by this call survive.
  std::erase_if(files_, [&](const auto& kv) { return kv.second.scan != scan; });
}

FingerprintMemory& fingerprintMemory() {
  static FingerprintMemory memory;
  return memory;
}

}  // namespace fd

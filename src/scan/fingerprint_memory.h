#pragma once
// What the last scan of this process found out about each file it analysed, held in memory
// only (nothing is written anywhere), so that the next scan reads again only what changed.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "scan/fingerprint.h"
#include "scan/records.h"

namespace fd {

struct RememberedFile {
  int64_t size = 0, mtimeNs = 0;
  FileIdentity identity;
  Fingerprints prints;
};

class FingerprintMemory {
 public:
  // What was found of the file of `item` when it is still the very same file: the same
  // identity (device and inode, or volume and file index), size, modification and change
  // time. Null otherwise, and for a file whose identity the system cannot tell.
  const Fingerprints* recall(const Item& item) const;

  // Keeps exactly these files, forgetting every other one: what the memory holds is bounded
  // by the last scan. `learned` is indexed by item ID; an empty slot is not kept.
  void keepOnly(const std::vector<ItemRef>& items, std::vector<std::optional<Fingerprints>>&& learned);

  size_t size() const { return files_.size(); }
  void clear() { files_.clear(); }

 private:
  std::unordered_map<std::string, RememberedFile> files_;  // by path
};

// The process's one memory. Only the scan job touches it: while the analysis workers run
// they only read it, and it changes between scans.
FingerprintMemory& fingerprintMemory();

}  // namespace fd

#pragma once
// The prune: of the files that share a size, only those whose first and last bytes another
// such file shares can have a byte-identical twin, so only they are read whole. A few KiB
// from each end tell most same-size files apart (scans, screenshots, uncompressed exports).
#include <optional>
#include <vector>

#include "scan/fingerprint.h"
#include "scan/fingerprint_memory.h"
#include "scan/records.h"

namespace fd {

struct Pruned {
  // Sets of item IDs that share their size and both ends, each of two or more.
  std::vector<std::vector<size_t>> sets;
  std::vector<std::optional<EdgeDigests>> read;  // by item ID: what this scan read, for the memory
};

// Reads the first bytes of every file that shares its size with another, then the last bytes
// of those whose first bytes another shares too, taking what the memory holds of an unchanged
// file from `recalled` (by ID). A file whose identity the folder listing did not tell is asked
// for it first, and looked up in `memory` then. A file that cannot be read, or is kept online
// only, has no twin here: it would get no SHA-256 either. Stops reading when the scan is
// cancelled.
Pruned prune(const std::vector<ItemRef>& items, const FingerprintMemory& memory,
             std::vector<const Fingerprints*>& recalled);

// Small reads wait on the disk far more than on the processor: this many files are read at
// once, whatever the number of cores.
inline constexpr int kFilesInFlight = 8;

}  // namespace fd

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

// The IDs of the files that share their size with another collected file, one list per size
// (in ID order), the largest size first. A file kept online only shares nothing: it is never
// read, so it would get no SHA-256 either.
std::vector<std::vector<size_t>> sharedSizes(const std::vector<ItemRef>& items);

// Of `files` (whole lists of sharedSizes), the sets of two or more that share their size and
// both ends. Reads the first bytes of each file, then the last bytes of those whose first
// bytes another shares too, taking what the memory holds of an unchanged file from `recalled`
// (by ID); what it reads goes into `read` (by ID), for the memory. A file whose identity the
// folder listing did not tell is asked for it first, and looked up in `memory` then. A file
// that cannot be read has no twin here. Stops reading when the scan is cancelled.
std::vector<std::vector<size_t>> prune(const std::vector<ItemRef>& items, const std::vector<size_t>& files,
                                       const FingerprintMemory& memory, std::vector<const Fingerprints*>& recalled,
                                       std::vector<std::optional<EdgeDigests>>& read);

// Small reads wait on the disk far more than on the processor: this many files are read at
// once, whatever the number of cores.
inline constexpr int kFilesInFlight = 8;

}  // namespace fd

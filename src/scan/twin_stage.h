#pragma once
// The twin stage of a scan: same-size files are told apart a batch of sizes at a time, and
// each file is handed on as soon as its twins are known, so that the analysis (and the
// progress) moves from the start instead of waiting for every file of a shared size.
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "scan/fingerprint.h"
#include "scan/fingerprint_memory.h"
#include "scan/records.h"
#include "scan/twins.h"

namespace fd {

// Takes files whose twins are settled, by ID; `recall`: not yet looked up in the memory.
// Called from several threads at once, never twice with one file.
using SettledFiles = std::function<void(const std::vector<size_t>& ids, bool recall)>;

// The files of shared sizes are settled this many at least at a time (whole sizes).
inline constexpr size_t kSettledTogether = 4096;

// Settles the twins of every file into `twins` (and what the prune reads into `read`, what
// the memory holds of the files it looks at into `recalled`, by ID) and hands each file to
// `settled` once they are: every file of a size of its own at once, the others a batch of at
// least `batch` files (whole sizes) at a time, the largest sizes first. Stops between
// batches when the scan is cancelled: the files of the batches not begun are not handed on.
void settleTwins(const std::vector<ItemRef>& items, const FingerprintMemory& memory,
                 std::vector<const Fingerprints*>& recalled, std::vector<std::optional<EdgeDigests>>& read,
                 Twins& twins, const SettledFiles& settled, size_t batch);

}  // namespace fd

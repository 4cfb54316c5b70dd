#pragma once
// The scan job: expand the roots, walk them, analyse every file, group, publish.
#include <cstdint>
#include <string>
#include <vector>

namespace fd {

// Runs one scan to its end on the calling thread. The caller has already marked the scan
// as running; on every way out the job clears that mark.
void runScan(std::vector<std::string> roots, int64_t threshold, int64_t minKB);

inline constexpr size_t kAnalysisQueueSize = 64;

}  // namespace fd

#pragma once
// A scan run to its end on the calling thread, as the scan endpoint's task runs it.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "scan/choices.h"
#include "scan/pipeline.h"
#include "scan/state.h"

namespace fdbench {

inline void scanNow(const std::vector<std::string>& roots, int64_t threshold, int64_t minKB,
                    fd::ScanChoices choices = {}) {
  {
    std::lock_guard lock(fd::stateMu);
    fd::scanRunning = true;
    fd::cancelFlag = 0;
  }
  fd::runScan(roots, threshold, minKB, {}, choices);
}

}  // namespace fdbench

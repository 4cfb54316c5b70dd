#pragma once
// The scan job: expand the roots, walk them, analyse every file, group, publish.
#include <cstdint>
#include <string>
#include <vector>

#include "scan/choices.h"

namespace fd {

// Runs one scan to its end on the calling thread. The caller has already marked the scan
// as running and cleared the cancel flag (a cancel that comes after that, even before this
// starts, stops it); on every way out the job clears the running mark. `keep` names the
// roots whose files are never moved; `choices` what the scan does beyond the defined rules.
void runScan(std::vector<std::string> roots, int64_t threshold, int64_t minKB, std::vector<std::string> keep = {},
             ScanChoices choices = {});

}  // namespace fd

#pragma once
// Taking back the newest deletion not yet taken back.
#include <cstdint>
#include <string>
#include <vector>

namespace fd {

struct UndoOutcome {
  std::vector<std::string> fails;  // "name: reason" for each file that did not go back
  int64_t left = 0;                // deletions still to take back
  bool rescan = false;             // a scan has started since: the results were left alone
  int64_t restored = 0;
};

// Puts back each file of the newest deletion that can be, and, when no scan has started
// since, its groups as they were, less what is still out. The caller holds stateMu and has
// checked that no scan runs.
UndoOutcome undoLatest();

}  // namespace fd

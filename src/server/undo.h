#pragma once
// Taking back the newest deletion not yet taken back.
#include <cstdint>
#include <string>
#include <vector>

namespace fd {

struct UndoOutcome {
  const char* refusal = nullptr;   // set when nothing was tried
  std::vector<std::string> fails;  // "name: reason" for each file that did not go back
  int64_t left = 0;                // deletions still to take back, this one among them while
                                   // a file of it may still come back
  bool rescan = false;             // a scan has started since: the results were left alone
  int64_t restored = 0;
};

// Puts back each file of the newest deletion that can be, and, when no scan has started
// since, its groups as they were, less what is still out. What could not go back for a
// reason that may pass stays to be tried again by the next undo. Holds moveMu throughout and
// stateMu only to take the deletion and to publish: the files move while the page is served.
UndoOutcome undoLatest();

}  // namespace fd

#pragma once
// Moving the copies the user selected to the Trash, and pruning the results to what is left.
#include <cstdint>
#include <string>
#include <vector>

#include "server/body.h"

namespace fd {

struct DeletionOutcome {
  const char* refusal = nullptr;  // set when nothing was examined or moved
  int64_t deleted = 0;
  std::vector<std::string> fails;
  int64_t freed = 0;
};

// Moves what the request selects, as far as it is still what the page showed and the scan
// saw, and never the last copy of a group on disk. Holds moveMu throughout, so that one
// deletion, undo or scan start runs at a time, and stateMu only to read the results and to
// publish what is left: the files move while the page is served.
DeletionOutcome deleteSelected(const DeleteRequest& request);

}  // namespace fd

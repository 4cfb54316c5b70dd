#pragma once
// The Linux Trash move's one seam for tests.
#include <functional>

namespace fd {

// Called between the last check of a file and its rename into the Trash, so that a test can
// change what is there at the worst moment; empty for none.
void setTrashMoveHook(std::function<void()> hook);

}  // namespace fd

#pragma once
// The Linux Trash move's one seam for tests.
#include <functional>

namespace fd {

// Where a move stands when the hook is called: the file has passed its last check and is
// about to be renamed; or something was renamed into the Trash and is about to be looked at;
// or, putting a file back, its Trash entry has passed its check and is about to be renamed.
enum class TrashMoveStage { Checked, Renamed, RestoreChecked };

// Lets a test change what is on disk at those moments; empty for none.
void setTrashMoveHook(std::function<void(TrashMoveStage)> hook);

// Calls the hook, where one is set.
void trashMoveHook(TrashMoveStage stage);

}  // namespace fd

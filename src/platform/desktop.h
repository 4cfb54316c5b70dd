#pragma once
// What the program asks of the desktop. One implementation per platform:
// desktop_linux.cpp and recycle_windows.cpp.
#include <optional>
#include <string>
#include <vector>

#include "core/move_failure.h"

namespace fd {

// Opens the page in a chromeless app window (Edge or Chrome in app mode), else in the
// default browser. Returns once one program has started or every way has been tried.
void openBrowser(const std::string& url);

// Hands an address to the default browser; failures are ignored.
void openURL(const std::string& url);

// Roots of the fixed local drives, in order. On Linux: the mount points of local disk file
// systems on non-removable block devices, "/" first, each file system once.
std::vector<std::string> fixedDrives();

// Moves one file to the Trash (the Recycle Bin on Windows), never deleting it for good, and
// only where it can be restored from there: nothing on success, which is decided by the file
// being gone afterwards, else why not.
std::optional<MoveFailure> recycle(const std::string& path);

// Shows the native folder dialog and returns the chosen folder, or empty text when the user
// cancels or no dialog can be shown. Blocks the calling thread until the dialog closes.
std::string pickFolder();

// Opens the file manager with the file selected; does not wait, failures are ignored.
void reveal(const std::string& path);

// The user's home folder, or empty text when it is not set.
std::string homeFolder();

}  // namespace fd

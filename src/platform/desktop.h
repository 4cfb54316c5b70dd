#pragma once
// What the program asks of the desktop. One implementation per platform:
// desktop_linux.cpp and recycle_windows.cpp.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/move_failure.h"
#include "platform/files.h"

namespace fd {

// Opens the page in a chromeless app window (Edge or Chrome in app mode), else in the
// default browser. Returns once one program has started or every way has been tried.
void openBrowser(const std::string& url);

// Hands an address to the default browser; failures are ignored.
void openURL(const std::string& url);

// Roots of the fixed local drives, in order. On Linux: the mount points of local disk file
// systems on non-removable block devices, "/" first, each file system once.
std::vector<std::string> fixedDrives();

// Whether the entry about to move is still the file the caller means: nothing when it is,
// else why it is not moved. Called as late as the system allows, just before the move.
using MoveCheck = std::function<std::optional<MoveFailure>(const EntryStatus& now)>;

// Once the file has arrived in the Trash (the Recycle Bin on Windows), before it counts as
// moved: nothing when it may stay there, else why it goes back; the move then fails so.
using ArrivalCheck = std::function<std::optional<MoveFailure>()>;

// Where a moved file went, and what it was, for putting it back.
struct TrashPlace {
  std::string file;       // its entry in the Trash (Linux) or the recycled file (Windows)
  std::string info;       // its information file (Linux)
  std::string shellItem;  // the recycled item's shell identifier list, as bytes (Windows)
  uint64_t volume = 0, index = 0;  // the device and inode, or volume and file index
  int64_t size = 0, mtimeNs = 0;
  // Linux: how the Trash is reached again, step by step: the top of the volume it is on
  // (empty for the home Trash), the Trash below that top (".Trash/1000", ".Trash-1000"), and
  // the path its information file records from that top.
  std::string top, below, fromTop;
};

// Moves one file to the Trash (the Recycle Bin on Windows), never deleting it for good, and
// only where it can be restored from there: nothing on success, else why not. Only what
// `check` accepts moves (without one, whatever entry the path names); where the system tells
// what was moved and it is not what was checked, it is put back and the move fails as a
// change; so is the file itself when `arrived` says so. On success `place`, when given, says
// where the file went, as far as the system tells (nothing of it on Windows where the shell
// does not report the recycled item).
std::optional<MoveFailure> recycle(const std::string& path, const MoveCheck& check = {}, TrashPlace* place = nullptr,
                                   const ArrivalCheck& arrived = {});

// One file of several moved together.
struct TrashMove {
  std::string path;
  MoveCheck check;
  ArrivalCheck arrived;
  std::optional<MoveFailure> failure;  // out: why it did not move
  TrashPlace place;                    // out: where it went
};

// Moves each file as `recycle` does, one after another in order; on Linux the information
// files of all are written first and flushed together, before the first rename (each file's
// `check` then looks at it twice: before its information file is written, and last of all).
void recycleAll(std::vector<TrashMove>& moves);

// Where a moved file goes back, and what the scan knew of its way there.
struct RestoreTarget {
  std::string original;   // its path
  std::string root;       // the root the scan found it under: links are followed only in it
  FolderIdentity folder;  // its folder, as the scan found it
};

// Puts a moved file back at its original path, as the Trash's own Restore does, only while
// the Trash still holds that very file and nothing stands at that path: nothing on success,
// else why not. On Linux, through open folders: the original folder is reached from the root
// without following a link below it, and is the one the scan saw or a folder of the user's
// own made again there (made again here where it is gone); what arrives is looked at.
std::optional<MoveFailure> restoreFromTrash(const TrashPlace& place, const RestoreTarget& target);

// One file of several put back together.
struct TrashRestore {
  TrashPlace place;
  RestoreTarget target;
  std::optional<MoveFailure> failure;  // out: why it did not go back
};

// Puts back each file as `restoreFromTrash` does, one after another in order; on Linux the
// information files of those that came back are removed together at the end.
void restoreAll(std::vector<TrashRestore>& restores);

// Shows the native folder dialog and returns the chosen folder, or empty text when the user
// cancels or no dialog can be shown. Blocks the calling thread until the dialog closes.
std::string pickFolder();

// Opens the file manager with the file selected; does not wait, failures are ignored.
void reveal(const std::string& path);

// The user's home folder, or empty text when it is not set.
std::string homeFolder();

}  // namespace fd

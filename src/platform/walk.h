#pragma once
// Depth-first directory walk: entries of a folder in byte order of their names, a folder's
// contents right after the folder, links never entered.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace fd {

enum class WalkStep { Continue, SkipDir, Stop };

struct WalkEntry {
  const std::string& path;  // the root as given, or the root joined with the names below it
  std::string_view name;    // the entry's own name (the whole text for the root)
  bool isRoot = false;
  bool isDir = false;
  // The root could not be examined, or (a second visit of) a folder could not be listed.
  bool failed = false;
  // Size and modification time of a file entry, read on demand; nullopt when unavailable.
  std::function<std::optional<FileStatus>()> status;
  // The folder that holds the entry (for a root, the folder above it), as far as the system
  // tells; the same folder reached by another path has the same identity.
  FolderIdentity folder;
};

// Which files the caller will ask the status of, by name; empty means every file. Where
// the status costs a call of its own, only these files pay for it.
using StatusWanted = std::function<bool(std::string_view name)>;

// How far below its root a walk goes. A drive root keeps to its own volume, so that each
// volume is walked once; a folder that the user chose takes in, on Linux, the file systems
// mounted below it too (disks, sticks, network shares), except the kernel's pseudo file
// systems. On Windows, volumes mounted in a folder are reparse points, which are never
// followed.
enum class WalkReach { RootVolume, MountsBelow };

// Calls `visit` for the root, then for every entry below it. SkipDir on a folder keeps the
// walk out of it (or stops listing it); Stop ends the whole walk. Regular files and folders
// are reported; links, devices, pipes and sockets are passed over, and a folder reached a
// second time (on Linux, through a bind mount) is not entered again.
void walkTree(const std::string& root, const std::function<WalkStep(const WalkEntry&)>& visit,
              const StatusWanted& wanted = {}, WalkReach reach = WalkReach::MountsBelow);

}  // namespace fd

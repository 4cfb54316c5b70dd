#pragma once
// Depth-first directory walk: entries of a folder in byte order of their names, a folder's
// contents right after the folder, links never entered, and no step onto another volume.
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
};

// Which files the caller will ask the status of, by name; empty means every file. Where
// the status costs a call of its own, only these files pay for it.
using StatusWanted = std::function<bool(std::string_view name)>;

// Calls `visit` for the root, then for every entry below it. SkipDir on a folder keeps the
// walk out of it (or stops listing it); Stop ends the whole walk. Regular files and folders
// are reported; links, devices, pipes and sockets are passed over.
void walkTree(const std::string& root, const std::function<WalkStep(const WalkEntry&)>& visit,
              const StatusWanted& wanted = {});

}  // namespace fd

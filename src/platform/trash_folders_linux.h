#pragma once
// The freedesktop.org Trash folders, reached through open folders step by step from the
// volume's top (or the user's data folder), never by path twice: a folder swapped for a link
// or for someone else's folder between a check and its use can then neither redirect a move
// nor receive a file. Shared by moving files into the Trash and putting them back.
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>

#include "core/move_failure.h"

namespace fd {

// An open descriptor, closed with the object.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Why a move into the Trash failed, and why putting a file back did, from the system's code.
MoveFailure fromErrno(int e);
MoveFailure fromRestoreErrno(int e);

// $XDG_DATA_HOME, else ~/.local/share; empty when neither can be told.
std::string dataHome();

// A folder of ours below `parent`: created when missing (where `create`), never a link,
// never someone else's. 0 or the system's code (EACCES for a link or another's folder).
// Its modes are left as they are: FAT and NTFS volumes show the modes of their mount options.
int openOwnFolder(int parent, const char* name, Fd& out, bool create = true);

// One Trash, open: its "files" and "info" folders, its path for what the user is told, and
// where it lies below the volume's top (".Trash/1000" or ".Trash-1000"; empty for the home
// Trash).
struct TrashFolders {
  Fd files, info;
  std::string path, below;
  dev_t device = 0;  // of the "files" folder
};

// The Trash folder `name` below `parent`, made where missing when `create`.
int openTrash(int parent, const std::string& name, const std::string& path, TrashFolders& out, bool create = true);

// The Trash of the volume whose top is open as `top` (at `topPath`): "$top/.Trash/$uid" when
// an administrator made "$top/.Trash" (sticky, not a link), else "$top/.Trash-$uid". With
// `below` given, only that one, and nothing is made.
int openVolumeTrash(int top, const std::string& topPath, TrashFolders& out, const std::string* below = nullptr);

// The mount that holds `folder` (a canonical path): the last listed of the longest mount
// points that contain it, as the kernel stacks them. Its mount point, and whether the
// desktop lists a Trash at its top.
struct VolumeTop {
  std::string mountPoint;
  bool keepsTrash = false;
};
std::optional<VolumeTop> volumeTopOf(const std::string& folder);

// Renames without ever replacing an entry; where the file system cannot promise that, a
// name seen free just before is taken. 0 or the system's code.
int renameNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to);

// The same object, unchanged: device, inode, size and modification time (not the change
// time, which the rename itself moves).
bool sameObject(const struct stat& a, const struct stat& b);

}  // namespace fd

/*
 * Opens the freedesktop.org Trash folders one descriptor at a time and turns system error codes
 * into move failures. openVolumeTrash chooses between the shared sticky ".Trash/$uid" and the
 * per-user ".Trash-$uid"; both go through openTrash, which opens the Trash, "files" and "info"
 * with openOwnFolder checking each. volumeTopOf finds the mount holding a path, and
 * renameNoReplace with sameObject serve moves that must not overwrite and must be checked after.
 */
#include "platform/trash_folders_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/paths.h"
#include "platform/desktop.h"
#include "platform/mounts_linux.h"

namespace fd {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

MoveFailure fromErrno(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
    case EROFS:
      return {FailureKind::NoPermission};
    case ENAMETOOLONG:
      return {FailureKind::NameTooLong};
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return {FailureKind::TrashFull};
    default:
      return {FailureKind::Other, uint64_t(e)};
  }
}

MoveFailure fromRestoreErrno(int e) {
  switch (e) {
    case EEXIST:
    case ENOTEMPTY:
      return {FailureKind::PlaceTaken};
    case EACCES:
    case EPERM:
    case EROFS:
      return {FailureKind::NoPermission};
    default:
      return {FailureKind::NotRestored, uint64_t(e)};
  }
}

std::string dataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Only an absolute XDG_DATA_HOME counts; a relative one falls back to the home folder.
  if (xdg && xdg[0] == '/') return xdg;
  const std::string home = homeFolder();
  return home.empty() ? std::string() : joinPath(home, ".local/share");
}

int openOwnFolder(int parent, const char* name, Fd& out, bool create) {
  // EEXIST is not an error: the folder that already stands is opened and checked like a new one.
  if (create && ::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return errno;
  Fd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // O_NOFOLLOW on a link gives ELOOP, and a non-folder gives ENOTDIR; both come back as EACCES, a
  // refused folder.
  if (!fd.ok()) return errno == ELOOP || errno == ENOTDIR ? EACCES : errno;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return errno;
  // Owned by the real user id, so a folder planted by another user is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return EACCES;
  out = std::move(fd);
  return 0;
}

int openTrash(int parent, const std::string& name, const std::string& path, TrashFolders& out, bool create) {
  Fd top;
  if (int e = openOwnFolder(parent, name.c_str(), top, create)) return e;
  if (int e = openOwnFolder(top.get(), "files", out.files, create)) return e;
  if (int e = openOwnFolder(top.get(), "info", out.info, create)) return e;
  struct stat st;
  if (::fstat(out.files.get(), &st) != 0) return errno;
  out.device = st.st_dev;
  out.path = path;
  return 0;
}

int openVolumeTrash(int top, const std::string& topPath, TrashFolders& out, const std::string* below) {
  const std::string uid = std::to_string(::getuid());
  const std::string shared = ".Trash/" + uid, own = ".Trash-" + uid;
  // Without `below`, the shared sticky ".Trash" is tried first and a failure there falls through
  // to ".Trash-$uid"; with `below` naming it, its failure is final.
  if (!below || *below == shared) {
    Fd sticky(::openat(top, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (sticky.ok() && ::fstat(sticky.get(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
      const int e = openTrash(sticky.get(), uid, joinPath(topPath, shared), out, !below);
      if (e == 0) {
        out.below = shared;
        return 0;
      }
      if (below) return e;
    } else if (below) {
      return ENOENT;
    }
  }
  // With `below` given as ".Trash-1000" for user 1000, only that folder is opened, never created.
  if (below && *below != own) return ENOENT;
  const int e = openTrash(top, own, joinPath(topPath, own), out, !below);
  if (e == 0) out.below = own;
  return e;
}

std::optional<VolumeTop> volumeTopOf(const std::string& folder) {
  std::optional<MountEntry> best;
  for (auto& m : readMounts()) {
    const std::string& mp = m.mountPoint;
    // Mount "/mnt" holds "/mnt" and "/mnt/a" but not "/mntx"; "/" ends in a slash and holds every
    // path.
    const bool within = folder == mp || (folder.compare(0, mp.size(), mp) == 0 &&
                                         (mp.back() == '/' || folder[mp.size()] == '/'));
    if (within && (!best || mp.size() >= best->mountPoint.size())) best = std::move(m);
  }
  if (!best) return std::nullopt;
  return VolumeTop{best->mountPoint, keepsVolumeTrash(*best)};
}

int renameNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to) {
  if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL or ENOSYS means the kernel or file system lacks RENAME_NOREPLACE; the existence check
  // then the plain rename stand in, leaving a short window between them.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st;
  if (::fstatat(toDir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0 ? 0 : errno;
}

bool sameObject(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace fd

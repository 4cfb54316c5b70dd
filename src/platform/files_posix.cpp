/*
 * Implements the file status and reading calls on POSIX with stat, lstat, fstat and raw
 * descriptors. Status queries follow links, except entryStatus on the entry itself and
 * openedStatus, which examine the entry as it is. InputFile owns one descriptor and closes it on
 * reopen and on destruction; read and readAt retry interrupted calls.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/paths.h"
#include "platform/file_status_posix.h"
#include "platform/files.h"

namespace fd {

std::optional<FileStatus> statPath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return statusFromStat(st);
}

std::optional<FileIdentity> identityOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identityFromStat(st);
}

FolderIdentity folderIdentityOf(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return folderIdentityFromStat(st);
}

EntryStatus entryStatus(const std::string& path) {
  EntryStatus e;
  const std::string dir = dirName(path);
  struct stat folder;
  if (::stat(dir.c_str(), &folder) != 0) {
    // Other errors, such as permission or I/O, leave the result Unreachable, since the folder may
    // still exist.
    if (errno != ENOENT && errno != ENOTDIR) return e;
    e.presence = Presence::FolderGone;
    // Climbs toward the root until a parent exists: for /mnt/d/a/f with /mnt/d missing, it stops
    // at /mnt, whose device fills nearestVolume.
    for (std::string up = dirName(dir); ; up = dirName(up)) {
      struct stat st;
      if (::stat(up.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) e.nearestVolume = uint64_t(st.st_dev);
        break;
      }
      // Stops on any error other than missing, or at the root, where dirName no longer changes the
      // path.
      if ((errno != ENOENT && errno != ENOTDIR) || up == dirName(up)) break;
    }
    return e;
  }
  if (!S_ISDIR(folder.st_mode)) return e;
  e.folder = folderIdentityFromStat(folder);
  struct stat st;
  // lstat, so a link at the path is reported as a Link rather than as its target.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) e.presence = Presence::Gone;
    return e;
  }
  return entryFromStat(st, e.folder);
}

bool canList(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return false;
  // readdir returns null both at the end and on error; clearing errno first tells the two apart,
  // so an empty folder still counts as listable.
  errno = 0;
  const bool listed = ::readdir(d) != nullptr || errno == 0;
  ::closedir(d);
  return listed;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<FileStatus> openedStatus(const std::string& path, bool* gone) {
  // Not for reading: a pipe or a device does not hold the open up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // Taken straight after open, before anything else can overwrite errno.
  if (gone) *gone = fd < 0 && errno == ENOENT;
  if (fd < 0) return std::nullopt;
  struct stat st;
  const bool ok = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  return statusFromStat(st);
}

OpenResult InputFile::open(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ >= 0) return OpenResult::Ok;
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
      return OpenResult::NotFound;
    case EACCES:
    case EPERM:
      return OpenResult::Denied;
    default:
      return OpenResult::Failed;
  }
}

std::optional<FileStatus> InputFile::status() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
  return statusFromStat(st);
}

int64_t InputFile::read(void* buf, int64_t n) {
  for (;;) {
    ssize_t r = ::read(fd_, buf, size_t(n));
    // Retries when a signal interrupts the read before any data arrives; other errors return -1.
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

int64_t InputFile::readAt(int64_t offset, void* buf, int64_t n) {
  for (;;) {
    ssize_t r = ::pread(fd_, buf, size_t(n), off_t(offset));
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

}  // namespace fd

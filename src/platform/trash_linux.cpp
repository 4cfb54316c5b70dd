// The freedesktop.org Trash: the home Trash for files on the home folder's file system, else
// the Trash at the top of the file's own volume. The information file is written whole and
// flushed before the file is renamed into the Trash, so a file is never in the Trash without
// what restoring it needs: when the information cannot be written (a full disk), the file
// stays where it is.
//
// Everything is reached through open folders, never by path twice: the file's folder, and
// each step of the Trash from the volume's top. A folder swapped for a link or for someone
// else's folder between a check and its use can then neither redirect the move nor receive
// the file. The file itself is checked after its information file is written, renamed at
// once, and looked at again in the Trash: what moved in its stead goes back.
#include "platform/trash_linux.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "core/paths.h"
#include "platform/desktop.h"
#include "platform/file_status_posix.h"
#include "platform/files.h"
#include "platform/mounts_linux.h"

namespace fd {

namespace {

std::function<void(TrashMoveStage)>& moveHook() {
  static std::function<void(TrashMoveStage)> hook;
  return hook;
}

void atStage(TrashMoveStage stage) {
  if (moveHook()) moveHook()(stage);
}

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
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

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
  if (xdg && xdg[0] == '/') return xdg;
  const std::string home = homeFolder();
  return home.empty() ? std::string() : joinPath(home, ".local/share");
}

// A folder of ours below `parent`: created when missing, never a link, never someone else's.
// Its modes are left as they are: FAT and NTFS volumes show the modes of their mount options.
int openOwnFolder(int parent, const char* name, Fd& out) {
  if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return errno;
  Fd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return errno == ELOOP || errno == ENOTDIR ? EACCES : errno;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return EACCES;
  out = std::move(fd);
  return 0;
}

// One Trash, open: its "files" and "info" folders, and its path for what the user is told.
struct TrashFolders {
  Fd files, info;
  std::string path;
};

int openTrash(int parent, const std::string& name, const std::string& path, TrashFolders& out) {
  Fd top;
  if (int e = openOwnFolder(parent, name.c_str(), top)) return e;
  if (int e = openOwnFolder(top.get(), "files", out.files)) return e;
  if (int e = openOwnFolder(top.get(), "info", out.info)) return e;
  out.path = path;
  return 0;
}

// The mount that holds `folder` (a canonical path): the last listed of the longest mount
// points that contain it, as the kernel stacks them.
std::optional<MountEntry> mountOf(const std::string& folder) {
  std::optional<MountEntry> best;
  for (auto& m : readMounts()) {
    const std::string& mp = m.mountPoint;
    const bool within = folder == mp || (folder.compare(0, mp.size(), mp) == 0 &&
                                         (mp.back() == '/' || folder[mp.size()] == '/'));
    if (within && (!best || mp.size() >= best->mountPoint.size())) best = std::move(m);
  }
  return best;
}

// The Trash of the volume whose top is open as `top` (at `topPath`): "$top/.Trash/$uid" when
// an administrator made "$top/.Trash" (sticky, not a link), else "$top/.Trash-$uid".
int openVolumeTrash(int top, const std::string& topPath, TrashFolders& out) {
  const std::string uid = std::to_string(::getuid());
  Fd shared(::openat(top, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (shared.ok() && ::fstat(shared.get(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) &&
      openTrash(shared.get(), uid, joinPath(topPath, ".Trash/" + uid), out) == 0)
    return 0;
  return openTrash(top, ".Trash-" + uid, joinPath(topPath, ".Trash-" + uid), out);
}

std::string deletionDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// The name in the Trash: the file's own, cut short (on a character boundary, keeping the
// extension) where the information file's name would not fit, numbered when taken.
std::string trashName(const std::string& name, int n) {
  const size_t dot = name.rfind('.');
  const std::string ext = dot != std::string::npos && dot > 0 && name.size() - dot < 16 ? name.substr(dot) : "";
  std::string stem = name.substr(0, name.size() - ext.size());
  std::string number;
  if (n > 1) number.append(".").append(std::to_string(n));
  const size_t room = 255 - std::string_view(".trashinfo").size() - ext.size() - number.size();
  if (stem.size() > room) {
    stem.resize(room);
    while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80) stem.pop_back();
    if (!stem.empty() && static_cast<unsigned char>(stem.back()) >= 0xC0) stem.pop_back();
  }
  return stem + number + ext;
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// Renames without ever replacing an entry; where the file system cannot promise that, a
// name seen free just before is taken.
int renameNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to) {
  if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st;
  if (::fstatat(toDir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0 ? 0 : errno;
}

// The file to move: its folder, open, and its name there.
struct Source {
  std::string folderPath, name;
  Fd folder;
  struct stat folderSt {};
};

// What the entry is now, links not followed, as seen from its open folder.
EntryStatus entryNow(const Source& src, struct stat& st) {
  if (::fstatat(src.folder.get(), src.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return entryFromStat(st, folderIdentityFromStat(src.folderSt));
  EntryStatus gone;
  if (errno == ENOENT) {
    gone.presence = Presence::Gone;
    gone.folder = folderIdentityFromStat(src.folderSt);
  }
  return gone;
}

bool sameObject(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Whether the folder's path still leads to the folder that is open.
bool stillThere(const Source& src) {
  struct stat st;
  return ::stat(src.folderPath.c_str(), &st) == 0 && st.st_dev == src.folderSt.st_dev &&
         st.st_ino == src.folderSt.st_ino;
}

struct Attempt {
  std::optional<MoveFailure> failure;
  bool otherVolume = false;  // the Trash is not on the file's volume: try the volume's own
};

// The move itself, in the order the freedesktop.org Trash specification gives: the
// information file first, then the rename; the check of the file between the two.
Attempt moveInto(const TrashFolders& trash, const Source& src, const std::string& recorded, const MoveCheck& check,
                 TrashPlace& place) {
  gchar* escaped = g_uri_escape_string(recorded.c_str(), "/", FALSE);
  const std::string info =
      "[Trash Info]\nPath=" + std::string(escaped) + "\nDeletionDate=" + deletionDate() + "\n";
  g_free(escaped);
  for (int n = 1; n < 10000; ++n) {
    const std::string candidate = trashName(src.name, n);
    const std::string infoName = candidate + ".trashinfo";
    const int fd = ::openat(trash.info.get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                            0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return {fromErrno(errno)};
    }
    bool written = writeAll(fd, info) && ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && written) written = false, err = errno;
    const auto dropInfo = [&] { ::unlinkat(trash.info.get(), infoName.c_str(), 0); };
    if (!written) {
      dropInfo();
      return {fromErrno(err)};
    }

    struct stat checked;
    if (auto refused = check(entryNow(src, checked))) {
      dropInfo();
      return {std::move(refused)};
    }
    atStage(TrashMoveStage::Checked);
    err = renameNoReplace(src.folder.get(), src.name, trash.files.get(), candidate);
    if (err != 0) {
      dropInfo();
      if (err == EEXIST) continue;  // a file of that name without its information
      if (err == EXDEV) return {std::nullopt, true};
      if (err == ENOENT) return {MoveFailure{FailureKind::Changed}};  // it went meanwhile
      return {fromErrno(err)};
    }

    atStage(TrashMoveStage::Renamed);
    // What arrived must be what was checked, taken from the folder the user saw.
    struct stat arrived;
    const bool same = ::fstatat(trash.files.get(), candidate.c_str(), &arrived, AT_SYMLINK_NOFOLLOW) == 0 &&
                      sameObject(arrived, checked);
    if (same && stillThere(src)) {
      place.file = joinPath(joinPath(trash.path, "files"), candidate);
      place.info = joinPath(joinPath(trash.path, "info"), infoName);
      place.volume = uint64_t(arrived.st_dev);
      place.index = uint64_t(arrived.st_ino);
      place.size = int64_t(arrived.st_size);
      place.mtimeNs = nanosOf(arrived.st_mtim);
      return {};
    }
    if (renameNoReplace(trash.files.get(), candidate, src.folder.get(), src.name) == 0) {
      dropInfo();
      return {MoveFailure{FailureKind::Changed}};
    }
    // Left in the Trash with its information, where the Trash view can restore it.
    return {MoveFailure{FailureKind::NotPutBack, joinPath(joinPath(trash.path, "files"), candidate)}};
  }
  return {MoveFailure{FailureKind::Other, uint64_t(EEXIST)}};
}

// Opens the folder of `path`, following links on the way as the walk followed its root.
std::optional<MoveFailure> openSource(const std::string& path, Source& src) {
  src.folderPath = dirName(path);
  src.name = baseName(path);
  src.folder = Fd(::open(src.folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!src.folder.ok() || ::fstat(src.folder.get(), &src.folderSt) != 0) {
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR) return MoveFailure{FailureKind::Changed};
    return fromErrno(e);
  }
  return std::nullopt;
}

std::optional<MoveFailure> trash(const std::string& path, const MoveCheck& check, TrashPlace& place) {
  Source src;
  if (auto failure = openSource(path, src)) return failure;
  const dev_t device = src.folderSt.st_dev;

  const std::string home = dataHome();
  struct stat homeSt;
  if (!home.empty() && ::stat(home.c_str(), &homeSt) != 0 && errno == ENOENT &&
      g_mkdir_with_parents(home.c_str(), 0700) != 0)
    return fromErrno(errno);
  Fd homeFd(home.empty() ? -1 : ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (homeFd.ok() && ::fstat(homeFd.get(), &homeSt) == 0 && homeSt.st_dev == device) {
    TrashFolders homeTrash;
    if (int e = openTrash(homeFd.get(), "Trash", joinPath(home, "Trash"), homeTrash)) return fromErrno(e);
    Attempt a = moveInto(homeTrash, src, path, check, place);
    if (!a.otherVolume) return a.failure;
  }

  // The volume's own Trash, which records the path from the volume's top, so that it still
  // restores when the volume is mounted elsewhere.
  char* real = ::realpath(src.folderPath.c_str(), nullptr);
  if (!real) return fromErrno(errno);
  const std::string folder = real;
  std::free(real);
  const auto mount = mountOf(folder);
  if (!mount || !keepsVolumeTrash(*mount)) return MoveFailure{FailureKind::NoTrash};
  const std::string& top = mount->mountPoint;
  Fd topFd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat topSt;
  if (!topFd.ok() || ::fstat(topFd.get(), &topSt) != 0 || topSt.st_dev != device)
    return MoveFailure{FailureKind::NoTrash};
  TrashFolders volume;
  if (int e = openVolumeTrash(topFd.get(), top, volume)) {
    if (e == ENOSPC || e == EDQUOT) return MoveFailure{FailureKind::TrashFull};
    return MoveFailure{FailureKind::NoTrash};
  }
  const std::string full = joinPath(folder, src.name);
  const std::string fromTop = top == "/" ? full.substr(1) : full.substr(top.size() + 1);
  Attempt a = moveInto(volume, src, fromTop, check, place);
  if (a.otherVolume) return MoveFailure{FailureKind::NoTrash};
  return a.failure;
}

}  // namespace

void setTrashMoveHook(std::function<void(TrashMoveStage)> hook) { moveHook() = std::move(hook); }

// Success is the file itself arrived in the Trash: whatever stands at its old path afterwards
// was put there by someone else.
std::optional<MoveFailure> recycle(const std::string& path, const MoveCheck& check, TrashPlace* place) {
  TrashPlace ignored;
  if (check) return trash(path, check, place ? *place : ignored);
  return trash(
      path,
      [](const EntryStatus& now) -> std::optional<MoveFailure> {
        if (now.presence == Presence::Here) return std::nullopt;
        return MoveFailure{FailureKind::Other, uint64_t(now.presence == Presence::Gone ? ENOENT : EACCES)};
      },
      place ? *place : ignored);
}

// From the open "files" folder of the Trash to the open folder of the original, never over
// anything: what is checked is what moves.
std::optional<MoveFailure> restoreFromTrash(const TrashPlace& place, const std::string& original) {
  Fd files(::open(dirName(place.file).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const std::string name = baseName(place.file);
  struct stat st;
  if (!files.ok() || ::fstatat(files.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT || errno == ENOTDIR ? MoveFailure{FailureKind::NotInTrash} : fromRestoreErrno(errno);
  if (uint64_t(st.st_dev) != place.volume || uint64_t(st.st_ino) != place.index || st.st_size != place.size ||
      nanosOf(st.st_mtim) != place.mtimeNs)
    return MoveFailure{FailureKind::ChangedInTrash};
  // A folder that is gone is made again, as the file manager's Restore makes it.
  const std::string folderPath = dirName(original);
  if (g_mkdir_with_parents(folderPath.c_str(), 0777) != 0) return fromRestoreErrno(errno);
  Fd folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.ok()) return fromRestoreErrno(errno);
  if (int e = renameNoReplace(files.get(), name, folder.get(), baseName(original))) return fromRestoreErrno(e);
  if (!place.info.empty()) ::unlink(place.info.c_str());
  return std::nullopt;
}

}  // namespace fd

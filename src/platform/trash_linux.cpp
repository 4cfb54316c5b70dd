// The freedesktop.org Trash: the home Trash for files on the home folder's file system, else
// the Trash at the top of the file's own volume. The information file is written whole and
// flushed before the file is renamed into the Trash, so a file is never in the Trash without
// what restoring it needs: when the information cannot be written (a full disk), the file
// stays where it is.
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
#include "platform/files.h"
#include "platform/mounts_linux.h"

namespace fd {

namespace {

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

std::string dataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const std::string home = homeFolder();
  return home.empty() ? std::string() : joinPath(home, ".local/share");
}

// The device of the nearest folder on the way to `path` that exists.
std::optional<dev_t> deviceOf(std::string path) {
  for (;;) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return st.st_dev;
    const std::string up = dirName(path);
    if (up == path || up.empty()) return std::nullopt;
    path = up;
  }
}

// A folder of ours: created when missing, never a link, never someone else's.
int ensureFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return EACCES;
  return 0;
}

int ensureTrash(const std::string& trash) {
  for (const std::string& dir : {trash, joinPath(trash, "files"), joinPath(trash, "info")})
    if (int e = ensureFolder(dir)) return e;
  return 0;
}

// The mount point of the volume that holds `folder` (a canonical path): the longest one
// that contains it.
std::string mountPointOf(const std::string& folder) {
  std::string best = "/";
  for (const auto& m : readMounts()) {
    const std::string& mp = m.mountPoint;
    const bool within = folder == mp || (folder.compare(0, mp.size(), mp) == 0 &&
                                         (mp.back() == '/' || folder[mp.size()] == '/'));
    if (within && mp.size() >= best.size()) best = mp;
  }
  return best;
}

// The Trash of the volume mounted at `top`: "$top/.Trash/$uid" when an administrator made
// "$top/.Trash" (sticky, not a link), else "$top/.Trash-$uid".
std::optional<std::string> volumeTrash(const std::string& top, int& err) {
  const std::string uid = std::to_string(::getuid());
  const std::string shared = joinPath(top, ".Trash");
  struct stat st;
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    const std::string mine = joinPath(shared, uid);
    if (ensureTrash(mine) == 0) return mine;
  }
  const std::string own = joinPath(top, ".Trash-" + uid);
  if ((err = ensureTrash(own)) == 0) return own;
  return std::nullopt;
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
int renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

struct Attempt {
  std::optional<MoveFailure> failure;
  bool otherVolume = false;  // the Trash is not on the file's volume: try the volume's own
};

// The move itself, in the order the freedesktop.org Trash specification gives: the
// information file first, then the rename.
Attempt moveInto(const std::string& trash, const std::string& path, const std::string& recorded) {
  gchar* escaped = g_uri_escape_string(recorded.c_str(), "/", FALSE);
  const std::string info =
      "[Trash Info]\nPath=" + std::string(escaped) + "\nDeletionDate=" + deletionDate() + "\n";
  g_free(escaped);
  const std::string name = baseName(path);
  for (int n = 1; n < 10000; ++n) {
    const std::string candidate = trashName(name, n);
    const std::string infoPath = joinPath(joinPath(trash, "info"), candidate + ".trashinfo");
    const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return {fromErrno(errno)};
    }
    bool written = writeAll(fd, info) && ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && written) written = false, err = errno;
    if (!written) {
      ::unlink(infoPath.c_str());
      return {fromErrno(err)};
    }
    err = renameNoReplace(path, joinPath(joinPath(trash, "files"), candidate));
    if (err == 0) return {};
    ::unlink(infoPath.c_str());
    if (err == EEXIST) continue;  // a file of that name without its information
    if (err == EXDEV) return {std::nullopt, true};
    return {fromErrno(err)};
  }
  return {MoveFailure{FailureKind::Other, uint64_t(EEXIST)}};
}

std::optional<MoveFailure> trash(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return fromErrno(errno);

  const std::string home = dataHome();
  if (!home.empty() && deviceOf(home) == st.st_dev) {
    const std::string homeTrash = joinPath(home, "Trash");
    if (g_mkdir_with_parents(home.c_str(), 0700) != 0) return fromErrno(errno);
    if (int e = ensureTrash(homeTrash)) return fromErrno(e);
    Attempt a = moveInto(homeTrash, path, path);
    if (!a.otherVolume) return a.failure;
  }

  // The volume's own Trash, which records the path from the volume's top, so that it still
  // restores when the volume is mounted elsewhere.
  char* real = ::realpath(dirName(path).c_str(), nullptr);
  if (!real) return fromErrno(errno);
  const std::string folder = real;
  std::free(real);
  const std::string top = mountPointOf(folder);
  int err = 0;
  const auto volume = volumeTrash(top, err);
  if (!volume) {
    if (err == ENOSPC || err == EDQUOT) return MoveFailure{FailureKind::TrashFull};
    return MoveFailure{FailureKind::NoTrash};
  }
  const std::string full = joinPath(folder, baseName(path));
  const std::string fromTop = top == "/" ? full.substr(1) : full.substr(top.size() + 1);
  Attempt a = moveInto(*volume, path, fromTop);
  if (a.otherVolume) return MoveFailure{FailureKind::NoTrash};
  return a.failure;
}

}  // namespace

std::optional<MoveFailure> recycle(const std::string& path) {
  if (auto failure = trash(path)) return failure;
  // Success is the file's absence, not the move's word alone.
  if (statPath(path)) return MoveFailure{FailureKind::StillThere};
  return std::nullopt;
}

}  // namespace fd

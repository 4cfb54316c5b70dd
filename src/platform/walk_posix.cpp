/*
 * Walks a folder tree depth first with POSIX calls and never leaves the root's device. walkTree
 * reports the root; then walkDir lists each folder in full, sorts the names by bytes, reports
 * every regular file and folder, and descends into a folder right after reporting it. Entry types
 * come from readdir, with an fstatat only where the type is unknown, and a file's size and time
 * are read only when the visitor asks for its status. The visitor's WalkStep steers the walk: Stop
 * unwinds every level through false returns, and SkipDir skips a folder or ends the listing of the
 * current one.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/paths.h"
#include "platform/walk.h"

namespace fd {

namespace {

using Visit = std::function<WalkStep(const WalkEntry&)>;

// Time in nanoseconds since the epoch: 2 s and 500 ns give 2000000500.
FileStatus toStatus(const struct stat& st) {
  FileStatus s;
  s.isDir = S_ISDIR(st.st_mode);
  s.size = int64_t(st.st_size);
  s.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

struct Listed {
  std::string name;
  unsigned char type;
};

// Walks the contents of the open folder `dirFd` (path `dir`). Returns false to stop the walk.
bool walkDir(int dirFd, const std::string& dir, dev_t rootDev, const Visit& visit) {
  DIR* d = fdopendir(dirFd);
  // When fdopendir fails, dirFd is still the caller's to close; once it succeeds, closedir closes
  // it.
  if (!d) {
    close(dirFd);
    WalkEntry e{dir, dir, false, true, true, {}};
    return visit(e) != WalkStep::Stop;
  }
  std::vector<Listed> entries;
  bool listFailed = false;
  for (;;) {
    // Cleared so that a null from readdir can tell the end of the listing (errno still 0) from an
    // error.
    errno = 0;
    dirent* de = readdir(d);
    if (!de) {
      listFailed = errno != 0;
      break;
    }
    const char* n = de->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    entries.push_back({n, de->d_type});
  }
  if (listFailed) {  // what was listed before the failure is dropped too
    closedir(d);
    WalkEntry e{dir, dir, false, true, true, {}};
    return visit(e) != WalkStep::Stop;
  }
  // std::string compares bytes, so "B" sorts before "a".
  std::sort(entries.begin(), entries.end(),
            [](const Listed& a, const Listed& b) { return a.name < b.name; });

  const int fd = dirfd(d);
  std::string path;
  bool keepGoing = true;
  for (const auto& en : entries) {
    unsigned char type = en.type;
    struct stat st;
    bool haveStat = false;
    // Where the listing gives no type, one fstatat that does not follow links decides; an entry
    // that cannot be examined is dropped without a report.
    if (type == DT_UNKNOWN) {
      if (fstatat(fd, en.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      haveStat = true;
      // Anything that is neither a folder nor a regular file is marked as a link, so the check
      // below skips it.
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type != DT_DIR && type != DT_REG) continue;  // links and special files

    // dir is in clean form: "/" stays "/", "." means names stand alone.
    if (dir == ".") {
      path = en.name;
    } else {
      path.assign(dir);
      if (path.back() != '/') path += '/';
      path += en.name;
    }
    const bool isDir = type == DT_DIR;
    WalkEntry e{path, en.name, false, isDir, false, {}};
    struct Lookup {
      int fd;
      const std::string* name;
      const struct stat* known;
    } lookup{fd, &en.name, haveStat ? &st : nullptr};
    if (!isDir) {
      // A file of known type pays for its fstatat only if the visitor asks; an entry that is no
      // longer a regular file gives nullopt.
      e.status = [l = &lookup]() -> std::optional<FileStatus> {
        if (l->known) return toStatus(*l->known);
        struct stat fst;
        if (fstatat(l->fd, l->name->c_str(), &fst, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(fst.st_mode))
          return std::nullopt;
        return toStatus(fst);
      };
    }
    const WalkStep step = visit(e);
    if (step == WalkStep::Stop) {
      keepGoing = false;
      break;
    }
    if (step == WalkStep::SkipDir) {
      if (isDir) continue;
      break;  // skip from a file: stop listing this folder
    }
    if (!isDir) continue;
    // O_NOFOLLOW makes a folder replaced by a link since the listing fail to open rather than be
    // entered.
    const int sub = openat(fd, en.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      WalkEntry failed{path, en.name, false, true, true, {}};
      if (visit(failed) == WalkStep::Stop) {
        keepGoing = false;
        break;
      }
      continue;
    }
    struct stat sst;
    // The device is compared with the root's, not the parent's, so nothing mounted anywhere below
    // the root is entered.
    if (fstat(sub, &sst) != 0 || sst.st_dev != rootDev) {  // another volume: not entered
      close(sub);
      continue;
    }
    const std::string subPath = path;
    if (!walkDir(sub, subPath, rootDev, visit)) {
      keepGoing = false;
      break;
    }
  }
  closedir(d);
  return keepGoing;
}

}  // namespace

void walkTree(const std::string& root, const Visit& visit) {
  // The root is the folder the user chose: a link there is followed, links below it are not.
  struct stat st;
  // stat follows links, so a root given as a link is walked as its target.
  if (stat(root.c_str(), &st) != 0) {
    WalkEntry e{root, root, true, false, true, {}};
    visit(e);
    return;
  }
  const bool isDir = S_ISDIR(st.st_mode);
  // A root that is neither a folder nor a regular file is not reported at all.
  if (!isDir && !S_ISREG(st.st_mode)) return;
  WalkEntry e{root, root, true, isDir, false, {}};
  if (!isDir) e.status = [&]() -> std::optional<FileStatus> { return toStatus(st); };
  const WalkStep step = visit(e);
  // Only Continue on the root goes on to its contents; SkipDir or Stop ends the walk there.
  if (!isDir || step != WalkStep::Continue) return;
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    WalkEntry failed{root, root, true, true, true, {}};
    visit(failed);
    return;
  }
  walkDir(fd, cleanPath(root), st.st_dev, visit);
}

}  // namespace fd

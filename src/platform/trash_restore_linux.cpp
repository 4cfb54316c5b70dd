// Putting a file back from the freedesktop.org Trash, as carefully as it was moved there:
// the Trash is opened again step by step as the move opened it; the original folder is
// reached from the scan's root one folder at a time, never through a link below the root, and
// must be the folder the file was in, or a folder of the user's own made again at that path
// (made here where it is gone, as the file manager's Restore makes it); the entry is checked,
// renamed without replacing anything, and what arrived is looked at; the information file is
// removed from the open "info" folder only then.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <tuple>
#include <vector>

#include "core/paths.h"
#include "core/threads.h"
#include "platform/desktop.h"
#include "platform/mounts_linux.h"
#include "platform/trash_folders_linux.h"
#include "platform/trash_linux.h"

namespace fd {

namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The mount point where the volume of `device` is mounted from its top now: the one it was
// at when it is still there, else the first.
std::optional<std::string> topOfDevice(uint64_t device, const std::string& was) {
  std::optional<std::string> found;
  for (const auto& m : readMounts()) {
    if (makedev(m.major, m.minor) != device || m.root != "/") continue;
    if (m.mountPoint == was) return m.mountPoint;
    if (!found) found = m.mountPoint;
  }
  return found;
}

// A Trash folder gone is gone with what it held; one that is a link now, or someone else's,
// may be put right.
MoveFailure trashOpenFailure(int e) {
  if (e == ENOENT) return MoveFailure{FailureKind::NotInTrash};
  if (e == EACCES) return MoveFailure{FailureKind::Unreachable};
  return fromRestoreErrno(e);
}

// The Trashes files go back from, each opened again once for a batch (step by step, as the
// move opened it) and kept open: a folder swapped afterwards cannot redirect what follows.
class ReopenedTrashes {
 public:
  // The Trash the file went to, open; `top` is where its volume is mounted now.
  std::optional<MoveFailure> open(const TrashPlace& place, const TrashFolders*& out, std::string& top) {
    const auto key = std::make_tuple(place.top, place.below, place.volume);
    auto it = opened_.find(key);
    if (it == opened_.end()) {
      Opened o;
      if (auto failure = reopen(place, o.trash, o.top)) return failure;  // tried again for the next file
      it = opened_.emplace(key, std::move(o)).first;
    }
    out = &it->second.trash;
    top = it->second.top;
    return std::nullopt;
  }

 private:
  struct Opened {
    TrashFolders trash;
    std::string top;
  };

  static std::optional<MoveFailure> reopen(const TrashPlace& place, TrashFolders& out, std::string& top) {
    if (place.top.empty()) {
      const std::string home = dataHome();
      Fd homeFd(home.empty() ? -1 : ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!homeFd.ok()) return trashOpenFailure(errno);
      if (int e = openTrash(homeFd.get(), "Trash", joinPath(home, "Trash"), out, false)) return trashOpenFailure(e);
      return std::nullopt;
    }
    const auto now = topOfDevice(place.volume, place.top);
    if (!now) return MoveFailure{FailureKind::Unreachable};  // the volume is not mounted
    top = *now;
    Fd topFd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!topFd.ok() || ::fstat(topFd.get(), &st) != 0 || uint64_t(st.st_dev) != place.volume)
      return MoveFailure{FailureKind::Unreachable};
    if (int e = openVolumeTrash(topFd.get(), top, out, &place.below)) return trashOpenFailure(e);
    return std::nullopt;
  }

  std::map<std::tuple<std::string, std::string, uint64_t>, Opened> opened_;
};

// An information file whose file came back, to be removed.
struct InfoToRemove {
  const TrashFolders* trash;
  std::string name;
};

// Removes them several at a time: where the disk is told at once of every block freed (an
// online discard), removing one flushed file takes about a millisecond, mostly waiting.
void removeInfos(const std::vector<InfoToRemove>& infos) {
  forEachIndex(infos.size(), 16, [&](size_t i) { ::unlinkat(infos[i].trash->info.get(), infos[i].name.c_str(), 0); }, 8);
}

// The names of a clean path's folders from the top ("/a/b" -> "a", "b").
std::vector<std::string> namesOf(const std::string& path) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at < path.size()) {
    const size_t slash = path.find('/', at);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > at) names.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// Whether `path` is `root` or lies below it (clean paths).
bool below(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.compare(0, root.size(), root) == 0 && path.size() > root.size() && path[root.size()] == '/');
}

// From the open folder `at` down through `names`, one folder at a time, never through a link,
// each made where it is missing; `own` stays true while every folder passed is the user's.
std::optional<MoveFailure> descend(Fd& at, const std::vector<std::string>& names, size_t from, bool make, bool& own) {
  for (size_t i = from; i < names.size(); ++i) {
    const char* name = names[i].c_str();
    Fd next(::openat(at.get(), name, kFolderFlags | O_NOFOLLOW));
    if (!next.ok() && errno == ENOENT && make) {
      if (::mkdirat(at.get(), name, 0777) != 0 && errno != EEXIST) return fromRestoreErrno(errno);
      next = Fd(::openat(at.get(), name, kFolderFlags | O_NOFOLLOW));
    }
    if (!next.ok()) {
      if (errno == ELOOP || errno == ENOTDIR) return MoveFailure{FailureKind::FolderReplaced};
      return errno == ENOENT ? MoveFailure{FailureKind::FolderReplaced} : fromRestoreErrno(errno);
    }
    struct stat st;
    if (::fstat(next.get(), &st) != 0) return fromRestoreErrno(errno);
    if (!S_ISDIR(st.st_mode)) return MoveFailure{FailureKind::FolderReplaced};
    own = own && st.st_uid == ::getuid();
    at = std::move(next);
  }
  return std::nullopt;
}

// The root, open, links in its path followed as the walk followed them; where it is gone,
// made again below its nearest folder that is there.
std::optional<MoveFailure> openRoot(const std::string& root, bool make, Fd& out, bool& own) {
  out = Fd(::open(root.c_str(), kFolderFlags));
  if (out.ok()) return std::nullopt;
  if (errno != ENOENT || !make) return MoveFailure{FailureKind::FolderReplaced};
  const std::vector<std::string> names = namesOf(root);
  for (size_t there = names.size(); there-- > 0;) {
    std::string prefix = "/";
    for (size_t i = 0; i < there; ++i) prefix = joinPath(prefix, names[i]);
    out = Fd(::open(prefix.c_str(), kFolderFlags));
    if (out.ok()) return descend(out, names, there, true, own);
  }
  return MoveFailure{FailureKind::FolderReplaced};
}

// The folder the file goes back into, open: the one it was in (by identity), or a folder of
// the user's own at its path with no link on the way below the root. `same` asks for the
// folder it was in only (a volume mounted elsewhere now), and makes nothing.
std::optional<MoveFailure> openOriginalFolder(const std::string& root, const std::string& folder,
                                              const FolderIdentity& was, bool same, Fd& out) {
  const std::string clean = cleanPath(folder);
  const std::string top = below(clean, cleanPath(root)) ? cleanPath(root) : "/";
  bool own = true;
  if (auto failure = openRoot(top, !same, out, own)) return failure;
  struct stat st;
  if (::fstat(out.get(), &st) != 0) return fromRestoreErrno(errno);
  own = own && st.st_uid == ::getuid();
  const std::vector<std::string> names = namesOf(clean);
  if (auto failure = descend(out, names, namesOf(top).size(), !same, own)) return failure;
  if (::fstat(out.get(), &st) != 0) return fromRestoreErrno(errno);
  if (was.known && uint64_t(st.st_dev) == was.volume && uint64_t(st.st_ino) == was.index) return std::nullopt;
  if (!same && own) return std::nullopt;  // made again by the user, or here
  return MoveFailure{FailureKind::FolderReplaced};
}

bool isThePlace(const struct stat& st, const TrashPlace& place) {
  return uint64_t(st.st_dev) == place.volume && uint64_t(st.st_ino) == place.index && st.st_size == place.size &&
         int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec == place.mtimeNs;
}

}  // namespace

namespace {

std::optional<MoveFailure> restoreOne(const TrashPlace& place, const RestoreTarget& target, ReopenedTrashes& trashes,
                                      std::vector<InfoToRemove>& infos) {
  const TrashFolders* opened = nullptr;
  std::string top;
  if (auto failure = trashes.open(place, opened, top)) return failure;
  const TrashFolders& trash = *opened;
  const std::string name = baseName(place.file);

  // A volume mounted elsewhere now: the file goes back only into the folder it was in, found
  // on the volume where it is mounted now; else the line says where it is.
  const bool moved = !place.top.empty() && top != place.top;
  const std::string original = moved ? joinPath(top, place.fromTop) : target.original;
  Fd folder;
  if (auto failure = openOriginalFolder(moved ? top : target.root, dirName(original), target.folder, moved, folder)) {
    if (!moved) return failure;
    return MoveFailure{FailureKind::StillInTrash, joinPath(joinPath(trash.path, "files"), name)};
  }

  // The entry, looked at last of all before it moves.
  struct stat checked;
  if (::fstatat(trash.files.get(), name.c_str(), &checked, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? MoveFailure{FailureKind::NotInTrash} : fromRestoreErrno(errno);
  if (!isThePlace(checked, place)) return MoveFailure{FailureKind::ChangedInTrash};
  trashMoveHook(TrashMoveStage::RestoreChecked);
  const std::string back = baseName(original);
  if (int e = renameNoReplace(trash.files.get(), name, folder.get(), back))
    return e == ENOENT ? MoveFailure{FailureKind::NotInTrash} : fromRestoreErrno(e);

  // What arrived must be what was checked; anything else goes back into the Trash.
  struct stat arrived;
  if (::fstatat(folder.get(), back.c_str(), &arrived, AT_SYMLINK_NOFOLLOW) != 0 || !sameObject(arrived, checked)) {
    renameNoReplace(folder.get(), back, trash.files.get(), name);
    return MoveFailure{FailureKind::ChangedInTrash};
  }
  infos.push_back({&trash, baseName(place.info)});
  return std::nullopt;
}

}  // namespace

std::optional<MoveFailure> restoreFromTrash(const TrashPlace& place, const RestoreTarget& target) {
  std::vector<TrashRestore> one{{place, target, std::nullopt}};
  restoreAll(one);
  return one[0].failure;
}

void restoreAll(std::vector<TrashRestore>& restores) {
  ReopenedTrashes trashes;
  std::vector<InfoToRemove> infos;
  for (TrashRestore& r : restores) r.failure = restoreOne(r.place, r.target, trashes, infos);
  removeInfos(infos);
}

}  // namespace fd

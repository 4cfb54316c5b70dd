// The freedesktop.org Trash: the home Trash for files on the home folder's file system, else
// the Trash at the top of the file's own volume. The information file is written whole and
// made durable before the file is renamed into the Trash, so a file is never in the Trash
// without what restoring it needs: when the information cannot be written (a full disk), the
// file stays where it is. Several files moved together have their information files written
// first and flushed together, before the first of them moves.
//
// Everything is reached through open folders, never by path twice: the file's folder, and
// each step of the Trash from the volume's top. A folder swapped for a link or for someone
// else's folder between a check and its use can then neither redirect the move nor receive
// the file. The file itself is checked after its information file is written, renamed at
// once, and looked at again in the Trash: what moved in its stead goes back, and so does the
// file when the caller's last look says it must.
#include "platform/trash_linux.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "core/paths.h"
#include "core/threads.h"
#include "platform/desktop.h"
#include "platform/file_status_posix.h"
#include "platform/files.h"
#include "platform/trash_folders_linux.h"

namespace fd {

namespace {

std::function<void(TrashMoveStage)>& moveHook() {
  static std::function<void(TrashMoveStage)> hook;
  return hook;
}

}  // namespace

void setTrashMoveHook(std::function<void(TrashMoveStage)> hook) { moveHook() = std::move(hook); }

void trashMoveHook(TrashMoveStage stage) {
  if (moveHook()) moveHook()(stage);
}

namespace {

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

// The file to move: its folder, open, and its name there.
struct Source {
  std::string folderPath, name;
  Fd folder;
  struct stat folderSt {};
};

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

// Whether the folder's path still leads to the folder that is open.
bool stillThere(const Source& src) {
  struct stat st;
  return ::stat(src.folderPath.c_str(), &st) == 0 && st.st_dev == src.folderSt.st_dev &&
         st.st_ino == src.folderSt.st_ino;
}

// One Trash a file can go to, open, with what its information files record.
struct Destination {
  const TrashFolders* trash = nullptr;
  std::string top;       // the volume's top; empty for the home Trash
  std::string recorded;  // the Path= of the information file
};

// The Trashes of one deletion, each opened once: the home Trash for files on the home
// folder's file system, the volume's own for the others (by device).
class Trashes {
 public:
  // Where a file of the folder at `folderPath` (on `device`) named `name` and found at `path`
  // goes; `homeAllowed` false where the home Trash turned out to be on another mount.
  std::optional<MoveFailure> pick(const std::string& folderPath, dev_t device, const std::string& name,
                                  const std::string& path, bool homeAllowed, Destination& out) {
    if (homeAllowed && onHomeVolume(device)) {
      if (!home_.opened) {
        home_.opened = true;
        if (int e = openTrash(homeFd_.get(), "Trash", joinPath(homePath_, "Trash"), home_.trash))
          home_.failure = fromErrno(e);
      }
      if (home_.failure) return home_.failure;
      out = {&home_.trash, "", path};
      return std::nullopt;
    }
    // The volume's own Trash, which records the path from the volume's top, so that it still
    // restores when the volume is mounted elsewhere.
    char* real = ::realpath(folderPath.c_str(), nullptr);
    if (!real) return fromErrno(errno);
    const std::string folder = real;
    std::free(real);
    Volume& v = volumes_[device];
    if (!v.opened) {
      v.opened = true;
      v.failure = openVolume(folder, device, v);
    }
    if (v.failure) return v.failure;
    const std::string full = joinPath(folder, name);
    if (full.compare(0, v.top.size(), v.top) != 0) return MoveFailure{FailureKind::NoTrash};
    out = {&v.trash, v.top, v.top == "/" ? full.substr(1) : full.substr(v.top.size() + 1)};
    return std::nullopt;
  }

  // The folders of every Trash that was opened, made durable (their entries): the system's
  // code for each that failed.
  std::map<const TrashFolders*, int> flushFolders() const {
    std::map<const TrashFolders*, int> failed;
    const auto sync = [&](const TrashFolders& t) {
      if (t.info.ok() && ::fsync(t.info.get()) != 0) failed[&t] = errno;
    };
    sync(home_.trash);
    for (const auto& [device, v] : volumes_) sync(v.trash);
    return failed;
  }

 private:
  struct Opened {
    bool opened = false;
    std::optional<MoveFailure> failure;
    TrashFolders trash;
  };
  struct Volume : Opened {
    std::string top;
  };

  // Whether the device is the home folder's: the home Trash takes its files.
  bool onHomeVolume(dev_t device) {
    if (!homeLooked_) {
      homeLooked_ = true;
      homePath_ = dataHome();
      struct stat st;
      if (!homePath_.empty() && ::stat(homePath_.c_str(), &st) != 0 && errno == ENOENT)
        g_mkdir_with_parents(homePath_.c_str(), 0700);  // failing that, the open below fails
      homeFd_ = Fd(homePath_.empty() ? -1 : ::open(homePath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (homeFd_.ok() && ::fstat(homeFd_.get(), &st) == 0) homeDevice_ = st.st_dev;
      else homeFd_ = Fd();
    }
    return homeFd_.ok() && homeDevice_ == device;
  }

  static std::optional<MoveFailure> openVolume(const std::string& folder, dev_t device, Volume& v) {
    const auto top = volumeTopOf(folder);
    if (!top || !top->keepsTrash) return MoveFailure{FailureKind::NoTrash};
    Fd topFd(::open(top->mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat topSt;
    if (!topFd.ok() || ::fstat(topFd.get(), &topSt) != 0 || topSt.st_dev != device)
      return MoveFailure{FailureKind::NoTrash};
    if (int e = openVolumeTrash(topFd.get(), top->mountPoint, v.trash)) {
      if (e == ENOSPC || e == EDQUOT) return MoveFailure{FailureKind::TrashFull};
      return MoveFailure{FailureKind::NoTrash};
    }
    v.top = top->mountPoint;
    return std::nullopt;
  }

  bool homeLooked_ = false;
  std::string homePath_;
  Fd homeFd_;
  dev_t homeDevice_ = 0;
  Opened home_;
  std::map<dev_t, Volume> volumes_;
};

// An information file written under a name that is free in "info".
struct Written {
  std::string candidate, infoName;
};

std::string infoText(const std::string& recorded) {
  gchar* escaped = g_uri_escape_string(recorded.c_str(), "/", FALSE);
  std::string info = "[Trash Info]\nPath=" + std::string(escaped) + "\nDeletionDate=" + deletionDate() + "\n";
  g_free(escaped);
  return info;
}

// Writes the information file under the first free name from the `from`th on; made durable
// here when `durable`, else by the caller's flush.
std::optional<MoveFailure> writeInfo(const TrashFolders& trash, const std::string& name, const std::string& info,
                                     bool durable, int& from, Written& out) {
  for (; from < 10000; ++from) {
    const std::string candidate = trashName(name, from);
    const std::string infoName = candidate + ".trashinfo";
    const int fd = ::openat(trash.info.get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                            0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fromErrno(errno);
    }
    bool written = writeAll(fd, info) && (!durable || ::fsync(fd) == 0);
    int err = errno;
    if (::close(fd) != 0 && written) written = false, err = errno;
    if (!written) {
      ::unlinkat(trash.info.get(), infoName.c_str(), 0);
      return fromErrno(err);
    }
    out = {candidate, infoName};
    return std::nullopt;
  }
  return MoveFailure{FailureKind::Other, uint64_t(EEXIST)};
}

void dropInfo(const TrashFolders& trash, const Written& w) { ::unlinkat(trash.info.get(), w.infoName.c_str(), 0); }

struct Attempt {
  std::optional<MoveFailure> failure;
  bool nameTaken = false;    // a file of that name without its information: try the next name
  bool otherVolume = false;  // the Trash is not on the file's mount: try the volume's own
};

// With the information written: the last check of the file, the rename, a look at what
// arrived, and the caller's last look. On every way out but success, the information file
// goes (except where what moved could not be put back: the Trash view restores it then).
Attempt renameInto(const Destination& to, const Source& src, const Written& w, TrashMove& move) {
  const TrashFolders& trash = *to.trash;
  struct stat checked;
  if (auto refused = move.check(entryNow(src, checked))) {
    dropInfo(trash, w);
    return {std::move(refused)};
  }
  trashMoveHook(TrashMoveStage::Checked);
  const int err = renameNoReplace(src.folder.get(), src.name, trash.files.get(), w.candidate);
  if (err != 0) {
    dropInfo(trash, w);
    if (err == EEXIST) return {std::nullopt, true};
    if (err == EXDEV) return {std::nullopt, false, true};
    if (err == ENOENT) return {MoveFailure{FailureKind::Gone}};  // it went meanwhile
    return {fromErrno(err)};
  }

  trashMoveHook(TrashMoveStage::Renamed);
  // What arrived must be what was checked, taken from the folder the user saw.
  struct stat arrived;
  const bool same = ::fstatat(trash.files.get(), w.candidate.c_str(), &arrived, AT_SYMLINK_NOFOLLOW) == 0 &&
                    sameObject(arrived, checked);
  std::optional<MoveFailure> back;
  if (!same || !stillThere(src)) back = MoveFailure{FailureKind::Changed};
  else if (move.arrived) back = move.arrived();
  const std::string inTrash = joinPath(joinPath(trash.path, "files"), w.candidate);
  if (!back) {
    TrashPlace& place = move.place;
    place.file = inTrash;
    place.info = joinPath(joinPath(trash.path, "info"), w.infoName);
    place.volume = uint64_t(arrived.st_dev);
    place.index = uint64_t(arrived.st_ino);
    place.size = int64_t(arrived.st_size);
    place.mtimeNs = nanosOf(arrived.st_mtim);
    place.top = to.top;
    place.below = trash.below;
    place.fromTop = to.top.empty() ? std::string() : to.recorded;
    return {};
  }
  if (renameNoReplace(trash.files.get(), w.candidate, src.folder.get(), src.name) == 0) {
    dropInfo(trash, w);
    return {std::move(back)};
  }
  // Left in the Trash with its information, where the Trash view can restore it.
  return {MoveFailure{FailureKind::NotPutBack, inTrash}};
}

// Writes the information file durably and moves the file, under the next name where one is
// taken in "files" by a file without its information.
Attempt moveWithInfo(const Destination& to, const Source& src, TrashMove& move) {
  const std::string info = infoText(to.recorded);
  for (int n = 1;; ++n) {
    Written w;
    if (auto failure = writeInfo(*to.trash, src.name, info, true, n, w)) return {std::move(failure)};
    Attempt a = renameInto(to, src, w, move);
    if (!a.nameTaken) return a;
  }
}

// One file, its information file made durable on its own: the home Trash, else (or where
// the home Trash is on another mount of the same file system) the volume's own.
std::optional<MoveFailure> moveAlone(Trashes& trashes, TrashMove& move) {
  Source src;
  if (auto failure = openSource(move.path, src)) return failure;
  Destination to;
  for (const bool homeAllowed : {true, false}) {
    if (auto failure = trashes.pick(src.folderPath, src.folderSt.st_dev, src.name, move.path, homeAllowed, to))
      return failure;
    const Attempt a = moveWithInfo(to, src, move);
    if (!a.otherVolume) return a.failure;
    if (!to.top.empty()) break;  // the volume's own Trash is on another mount: none to be had
  }
  return MoveFailure{FailureKind::NoTrash};
}

// A file whose information file is written with the others', before any of them moves.
struct Prepared {
  bool ready = false;
  dev_t device = 0;
  Destination to;
  Written written;
};

// A first look at the file (what is not the file the caller means is refused before anything
// is written for it), and its information file written.
Prepared prepare(Trashes& trashes, TrashMove& move) {
  Prepared p;
  const EntryStatus now = entryStatus(move.path);
  if (auto refused = move.check(now)) {
    move.failure = std::move(refused);
    return p;
  }
  if (now.presence != Presence::Here || !now.folder.known) return p;  // the move alone says why
  const std::string folderPath = dirName(move.path);
  const auto device = dev_t(now.folder.volume);
  Destination to;
  if (trashes.pick(folderPath, device, baseName(move.path), move.path, true, to)) return p;
  int n = 1;
  if (writeInfo(*to.trash, baseName(move.path), infoText(to.recorded), false, n, p.written)) return p;
  p.ready = true;
  p.device = device;
  p.to = std::move(to);
  return p;
}

}  // namespace

// Makes the information files written durable, several at a time: the file system joins
// flushes that come together into one commit, and nothing but these files is flushed. The
// system's code for each that failed, 0 for the others.
static std::vector<int> flushInfos(const std::vector<Prepared>& prepared) {
  std::vector<int> failed(prepared.size(), 0);
  forEachIndex(prepared.size(), 16, [&](size_t i) {
    const Prepared& p = prepared[i];
    if (!p.ready) return;
    const int fd = ::openat(p.to.trash->info.get(), p.written.infoName.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) failed[i] = errno;
    if (fd >= 0) ::close(fd);
  }, 8);
  return failed;
}

void recycleAll(std::vector<TrashMove>& moves) {
  Trashes trashes;
  std::vector<Prepared> prepared;
  prepared.reserve(moves.size());
  for (TrashMove& m : moves) prepared.push_back(prepare(trashes, m));
  const std::vector<int> failed = flushInfos(prepared);
  const auto foldersFailed = trashes.flushFolders();
  for (size_t i = 0; i < moves.size(); ++i) {
    TrashMove& m = moves[i];
    Prepared& p = prepared[i];
    if (m.failure) continue;  // refused at the first look
    if (p.ready) {
      const auto folderFailed = foldersFailed.find(p.to.trash);
      const int err = failed[i] ? failed[i] : folderFailed != foldersFailed.end() ? folderFailed->second : 0;
      if (err) {
        dropInfo(*p.to.trash, p.written);
        m.failure = fromErrno(err);
        continue;
      }
    }
    Source src;
    if (p.ready && !openSource(m.path, src) && src.folderSt.st_dev == p.device) {
      const Attempt a = renameInto(p.to, src, p.written, m);
      if (!a.nameTaken && !a.otherVolume) {
        m.failure = a.failure;
        continue;
      }
    } else if (p.ready) {
      dropInfo(*p.to.trash, p.written);  // its folder is not what it was a moment ago
    }
    m.failure = moveAlone(trashes, m);
  }
}

// Success is the file itself arrived in the Trash: whatever stands at its old path afterwards
// was put there by someone else.
std::optional<MoveFailure> recycle(const std::string& path, const MoveCheck& check, TrashPlace* place,
                                   const ArrivalCheck& arrived) {
  std::vector<TrashMove> one(1);
  one[0].path = path;
  one[0].arrived = arrived;
  one[0].check = check ? check : [](const EntryStatus& now) -> std::optional<MoveFailure> {
    if (now.presence == Presence::Here) return std::nullopt;
    return MoveFailure{FailureKind::Other, uint64_t(now.presence == Presence::Gone ? ENOENT : EACCES)};
  };
  Trashes trashes;
  one[0].failure = moveAlone(trashes, one[0]);
  if (place && !one[0].failure) *place = std::move(one[0].place);
  return one[0].failure;
}

}  // namespace fd

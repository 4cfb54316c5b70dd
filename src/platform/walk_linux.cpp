#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/paths.h"
#include "core/threads.h"
#include "platform/file_status_posix.h"
#include "platform/mounts_linux.h"
#include "platform/walk.h"

namespace fd {

namespace {

using Visit = std::function<WalkStep(const WalkEntry&)>;

struct Listed {
  std::string name;
  unsigned char type;    // DT_DIR, DT_REG, or anything else to pass over
  bool needStat = false;
  bool statOk = false;
  FileStatus status;
};

// The status calls of a large folder go to helper threads: on a warm cache each is a
// system call of its own and they dominate the walk; on a cold disk they wait for it.
class StatPool {
 public:
  // Without helpers (none to be had) the walking thread makes every call itself.
  StatPool() {
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 4u) - 1;
    helperCount_ = helpers_.start(n, [this] { serve(); });
  }
  ~StatPool() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    helpers_.wait();
  }

  void statAll(int dirFd, std::vector<Listed*>& work) {
    if (helperCount_ == 0 || work.size() < 64) {
      for (Listed* l : work) statOne(dirFd, *l);
      return;
    }
    {
      std::lock_guard lock(mu_);
      dirFd_ = dirFd;
      work_ = &work;
      next_ = 0;
      busy_ = helperCount_;
      ++round_;
    }
    wake_.notify_all();
    drain();
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return busy_ == 0; });
    work_ = nullptr;
  }

 private:
  static void statOne(int dirFd, Listed& l) {
    struct stat st;
    if (fstatat(dirFd, l.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    l.statOk = true;
    l.status = statusFromStat(st);
    if (l.type == DT_UNKNOWN) l.type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    if (l.type == DT_REG && !S_ISREG(st.st_mode)) l.statOk = false;  // replaced meanwhile
  }

  void drain() {
    constexpr size_t kChunk = 32;
    for (;;) {
      const size_t at = next_.fetch_add(kChunk);
      if (at >= work_->size()) return;
      const size_t end = std::min(at + kChunk, work_->size());
      for (size_t i = at; i < end; ++i) statOne(dirFd_, *(*work_)[i]);
    }
  }

  void serve() {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock lock(mu_);
        wake_.wait(lock, [&] { return stop_ || round_ != seen; });
        if (stop_) return;
        seen = round_;
      }
      drain();
      std::lock_guard lock(mu_);
      if (--busy_ == 0) done_.notify_one();
    }
  }

  Helpers helpers_;
  size_t helperCount_ = 0;
  std::mutex mu_;
  std::condition_variable wake_, done_;
  bool stop_ = false;
  uint64_t round_ = 0;
  size_t busy_ = 0;
  int dirFd_ = -1;
  std::vector<Listed*>* work_ = nullptr;
  std::atomic<size_t> next_{0};
};

// Which devices below the root hold kernel pseudo file systems, from the mount table: read
// when the walk first steps onto another device, and again for a device it does not list
// (mounted meanwhile). A device that no mount lists, such as a btrfs subvolume, is ordinary.
class PseudoDevices {
 public:
  bool contains(dev_t dev) {
    auto it = known_.find(dev);
    if (it == known_.end()) {
      for (const MountEntry& m : readMounts()) known_[makedev(m.major, m.minor)] = isPseudoFileSystem(m.fsType);
      it = known_.try_emplace(dev, false).first;
    }
    return it->second;
  }

 private:
  std::unordered_map<dev_t, bool> known_;
};

struct DirId {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirId&) const = default;
};
struct DirIdHash {
  size_t operator()(const DirId& d) const {
    return std::hash<uint64_t>()(uint64_t(d.ino) * 0x9E3779B97F4A7C15ull ^ uint64_t(d.dev));
  }
};

struct Walker {
  const Visit& visit;
  const StatusWanted& wanted;
  const WalkReach reach;
  StatPool pool;
  PseudoDevices pseudo;
  // Folders entered so far. A folder cannot be reached twice but through a bind mount, whose
  // files would otherwise come out as copies of themselves.
  std::unordered_set<DirId, DirIdHash> entered;

  // Whether to enter the folder with status `st`, found in a folder on device `parentDev`.
  bool enters(const struct stat& st, dev_t parentDev) {
    if (st.st_dev != parentDev && (reach == WalkReach::RootVolume || pseudo.contains(st.st_dev))) return false;
    return st.st_ino == 0 || entered.insert({st.st_dev, st.st_ino}).second;
  }

  bool failed(const std::string& dir) {
    WalkEntry e{dir, dir, false, true, true, {}, {}};
    return visit(e) != WalkStep::Stop;
  }

  // Walks the contents of the open folder `dirFd` (path `dir`, clean, on device `dev`).
  // False stops the walk.
  bool walkDir(int dirFd, const std::string& dir, const struct stat& dirSt) {
    const dev_t dev = dirSt.st_dev;
    const FolderIdentity here = folderIdentityFromStat(dirSt);
    DIR* d = fdopendir(dirFd);
    if (!d) {
      close(dirFd);
      return failed(dir);
    }
    std::vector<Listed> entries;
    for (;;) {
      errno = 0;
      dirent* de = readdir(d);
      if (!de) break;
      const char* n = de->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      entries.push_back({n, de->d_type, false, false, {}});
    }
    if (errno != 0) {  // what was listed before the failure is dropped too
      closedir(d);
      return failed(dir);
    }
    // Sorted by reference: the entries themselves are large to move.
    std::vector<Listed*> sorted;
    sorted.reserve(entries.size());
    for (auto& en : entries) sorted.push_back(&en);
    std::sort(sorted.begin(), sorted.end(), [](const Listed* a, const Listed* b) { return a->name < b->name; });

    const int fd = dirfd(d);
    std::vector<Listed*> toStat;
    for (Listed* en : sorted) {
      en->needStat = en->type == DT_UNKNOWN || (en->type == DT_REG && (!wanted || wanted(en->name)));
      if (en->needStat) toStat.push_back(en);
    }
    pool.statAll(fd, toStat);

    std::string path;
    bool keepGoing = true;
    for (const Listed* entry : sorted) {
      const Listed& en = *entry;
      if (en.type != DT_DIR && en.type != DT_REG) continue;  // links and special files
      // dir is clean: "/" stays "/", "." means names stand alone.
      if (dir == ".") {
        path = en.name;
      } else {
        path.assign(dir);
        if (path.back() != '/') path += '/';
        path += en.name;
      }
      const bool isDir = en.type == DT_DIR;
      WalkEntry e{path, en.name, false, isDir, false, {}, here};
      if (!isDir) {
        const Listed* l = &en;
        e.status = [l]() -> std::optional<FileStatus> {
          if (l->statOk) return l->status;
          return std::nullopt;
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
      const int sub = openat(fd, en.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        if (!failed(path)) {
          keepGoing = false;
          break;
        }
        continue;
      }
      struct stat sst;
      if (fstat(sub, &sst) != 0 || !enters(sst, dev)) {
        close(sub);
        continue;
      }
      const std::string subPath = path;
      if (!walkDir(sub, subPath, sst)) {
        keepGoing = false;
        break;
      }
    }
    closedir(d);
    return keepGoing;
  }
};

}  // namespace

void walkTree(const std::string& root, const Visit& visit, const StatusWanted& wanted, WalkReach reach) {
  // The root is the folder the user chose: a link there is followed, links below it are not.
  struct stat st;
  if (stat(root.c_str(), &st) != 0) {
    WalkEntry e{root, root, true, false, true, {}, {}};
    visit(e);
    return;
  }
  const bool isDir = S_ISDIR(st.st_mode);
  if (!isDir && !S_ISREG(st.st_mode)) return;
  WalkEntry e{root, root, true, isDir, false, {}, folderIdentityOf(dirName(cleanPath(root)))};
  if (!isDir) e.status = [&]() -> std::optional<FileStatus> { return statusFromStat(st); };
  const WalkStep step = visit(e);
  if (!isDir || step != WalkStep::Continue) return;
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    WalkEntry failed{root, root, true, true, true, {}, {}};
    visit(failed);
    return;
  }
  Walker w{visit, wanted, reach, {}, {}, {}};
  w.entered.insert({st.st_dev, st.st_ino});
  w.walkDir(fd, cleanPath(root), st);
}

}  // namespace fd

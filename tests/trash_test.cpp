// The Linux Trash: every move can be undone from the Trash, and a Trash that cannot take the
// information a restore needs takes nothing.
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <set>

#include <gtest/gtest.h>

#include "platform/desktop.h"
#include "platform/mounts_linux.h"
#include "support/mounts.h"
#include "support/run_tool.h"
#include "support/tempdir.h"

using namespace fdtest;
namespace fs = std::filesystem;

namespace {

fs::path homeTrash() { return fs::path(std::getenv("XDG_DATA_HOME")) / "Trash"; }

// recycle() in a child process set up by `prepare`; its failure kind, or nullopt for a move.
std::optional<fd::FailureKind> recycleInChild(const std::string& path, const std::function<void()>& prepare) {
  const pid_t pid = fork();
  if (pid == 0) {
    prepare();
    const auto failure = fd::recycle(path);
    _exit(failure ? 1 + int(failure->kind) : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 0) return std::nullopt;
  return fd::FailureKind(WEXITSTATUS(status) - 1);
}

// Nothing of `name` is in the Trash folder: neither the file nor an information file.
void expectNothingInTrash(const fs::path& trash, const std::string& name) {
  std::error_code ec;
  for (const char* sub : {"files", "info"})
    for (const auto& e : fs::directory_iterator(trash / sub, ec))
      EXPECT_EQ(e.path().filename().string().rfind(name, 0), std::string::npos) << e.path();
}

// Fills the file system that holds `dir` to the last byte.
void fill(const fs::path& dir) {
  std::ofstream f(dir / "filler", std::ios::binary);
  const std::string block(65536, 'f');
  while (f.write(block.data(), block.size())) {
  }
  std::ofstream g(dir / "filler-small", std::ios::binary);
  while (g.put('f')) g.flush();
}

}  // namespace

TEST(Trash, EveryMoveCanBeRestored) {
  TempDir t;
  // Two files of one name, a name with a blank and a letter beyond ASCII, and a file in the
  // Trash without its information (never replaced).
  writeBytes(t / "one/Fotoğraf 1.jpg", "first");
  writeBytes(t / "two/Fotoğraf 1.jpg", "second");
  writeBytes(homeTrash() / "files/stray.jpg", "not ours");
  writeBytes(t / "stray.jpg", "ours");
  for (const char* rel : {"one/Fotoğraf 1.jpg", "two/Fotoğraf 1.jpg", "stray.jpg"})
    EXPECT_EQ(fd::recycle((t / rel).string()), std::nullopt) << rel;

  struct Want {
    const char* inTrash;
    const char* from;
    const char* content;
  } wants[] = {{"Fotoğraf 1.jpg", "one/Foto%C4%9Fraf%201.jpg", "first"},
               {"Fotoğraf 1.2.jpg", "two/Foto%C4%9Fraf%201.jpg", "second"},
               {"stray.2.jpg", "stray.jpg", "ours"}};
  for (const auto& w : wants) {
    SCOPED_TRACE(w.inTrash);
    EXPECT_EQ(readText(homeTrash() / "files" / w.inTrash), w.content);
    const std::string info = readText(homeTrash() / "info" / (std::string(w.inTrash) + ".trashinfo"));
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + t.str() + "/" + w.from + "\nDeletionDate=", 0), 0u) << info;
    EXPECT_EQ(info.size(), info.find("DeletionDate=") + 13 + 19 + 1) << info;  // 2026-12-15T12:00:00
  }
  EXPECT_EQ(readText(homeTrash() / "files/stray.jpg"), "not ours");
}

TEST(Trash, NothingMovesWhenTheInformationCannotBeWritten) {
  TempDir t;
  writeBytes(t / "photo.jpg", "picture");
  // No byte can be written: the information file cannot be, as on a full disk.
  const auto kind = recycleInChild((t / "photo.jpg").string(), [] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit none{0, 0};
    setrlimit(RLIMIT_FSIZE, &none);
  });
  EXPECT_EQ(kind, fd::FailureKind::TrashFull);
  EXPECT_EQ(readText(t / "photo.jpg"), "picture");
  expectNothingInTrash(homeTrash(), "photo.jpg");
}

TEST(Trash, FullAndReadOnlyVolumes) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempDir t;

  {  // A full 1 MiB home folder that holds the photo too.
    Mounted m("tmpfs", t / "home", "tmpfs", 0, "size=1m");
    if (!m.ok()) GTEST_SKIP() << m.why();
    writeBytes(t / "home/photo.jpg", std::string(20000, 'p'));
    fill(t / "home");
    const auto kind = recycleInChild((t / "home/photo.jpg").string(),
                                     [&] { setenv("XDG_DATA_HOME", (t / "home/.local/share").c_str(), 1); });
    EXPECT_EQ(kind, fd::FailureKind::TrashFull);
    EXPECT_EQ(fs::file_size(t / "home/photo.jpg"), 20000u);
    expectNothingInTrash(t / "home/.local/share/Trash", "photo.jpg");
  }

  {  // A full volume of its own, whose Trash folders were made before it filled up.
    LoopVolume m(t.path(), t / "volume");
    if (!m.ok()) GTEST_SKIP() << m.why;
    fs::create_directories(t / "volume/.Trash-0/files");
    fs::create_directories(t / "volume/.Trash-0/info");
    writeBytes(t / "volume/photos/photo.jpg", std::string(20000, 'p'));
    fill(t / "volume");
    EXPECT_EQ(recycleInChild((t / "volume/photos/photo.jpg").string(), [] {}), fd::FailureKind::TrashFull);
    EXPECT_EQ(fs::file_size(t / "volume/photos/photo.jpg"), 20000u);
    expectNothingInTrash(t / "volume/.Trash-0", "photo.jpg");

    // With room again, the move goes to the volume's own Trash, its path from the top.
    fs::remove(t / "volume/filler");
    EXPECT_EQ(fd::recycle((t / "volume/photos/photo.jpg").string()), std::nullopt);
    const std::string info = readText(t / "volume/.Trash-0/info/photo.jpg.trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=photos/photo.jpg\n", 0), 0u) << info;
  }

  {  // A read-only volume has no Trash to take anything.
    LoopVolume m(t.path(), t / "ro");
    if (!m.ok()) GTEST_SKIP() << m.why;
    writeBytes(t / "ro/photo.jpg", "picture");
    ASSERT_EQ(runTool({"mount", "-o", "remount,ro", (t / "ro").string()}).code, 0);
    EXPECT_EQ(recycleInChild((t / "ro/photo.jpg").string(), [] {}), fd::FailureKind::NoTrash);
    EXPECT_TRUE(fs::exists(t / "ro/photo.jpg"));
  }
}

// A volume Trash only where the desktop's Trash view lists it: on the file system of a disk
// or a share, mounted from its own top.
TEST(Trash, OnlyVolumesTheDesktopListsKeepATrash) {
  struct Case {
    const char* fsType;
    const char* root;
    const char* superOptions;
    bool keeps;
  } cases[] = {
      {"ext4", "/", "rw", true},
      {"vfat", "/", "rw,fmask=0022", true},
      {"nfs4", "/", "rw,vers=4.2", true},
      {"btrfs", "/@home", "rw,space_cache=v2,subvolid=257,subvol=/@home", true},  // a subvolume of its own
      {"btrfs", "/@home/ann/pics", "rw,subvolid=257,subvol=/@home", false},          // a folder of it, bound
      {"ext4", "/photos", "rw", false},                                             // a folder, bound
      {"tmpfs", "/", "rw,size=1024k", false},
      {"ramfs", "/", "rw", false},
      {"overlay", "/", "rw,lowerdir=/a,upperdir=/b", false},
      {"squashfs", "/", "ro", false},
      {"proc", "/", "rw", false},
  };
  for (const auto& c : cases) {
    fd::MountEntry m;
    m.fsType = c.fsType;
    m.root = c.root;
    m.superOptions = c.superOptions;
    EXPECT_EQ(fd::keepsVolumeTrash(m), c.keeps) << c.fsType << " " << c.root;
  }

  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempDir t;
  LoopVolume volume(t.path(), t / "volume");
  if (!volume.ok()) GTEST_SKIP() << volume.why;
  writeBytes(t / "volume/photos/a.jpg", "on a disk");
  Mounted bound((t / "volume/photos").string(), t / "bound", nullptr, MS_BIND);
  ASSERT_TRUE(bound.ok()) << bound.why();
  Mounted memory("tmpfs", t / "memory", "tmpfs");
  ASSERT_TRUE(memory.ok()) << memory.why();
  writeBytes(t / "memory/b.jpg", "in memory");
  for (const char* rel : {"bound/a.jpg", "memory/b.jpg"}) {
    EXPECT_EQ(recycleInChild((t / rel).string(), [] {}), fd::FailureKind::NoTrash) << rel;
    EXPECT_TRUE(fs::exists(t / rel)) << rel;
  }
  EXPECT_FALSE(fs::exists(t / "memory/.Trash-0"));
  EXPECT_FALSE(fs::exists(t / "volume/.Trash-0"));
  EXPECT_EQ(fd::recycle((t / "volume/photos/a.jpg").string()), std::nullopt);
  EXPECT_EQ(readText(t / "volume/.Trash-0/files/a.jpg"), "on a disk");
}

namespace {

// Runs `work` in a child process under another user and group.
pid_t asUser(uid_t uid, const std::function<int()>& work) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(100);
    _exit(work());
  }
  return pid;
}

int exitCode(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The names in a folder, none when it is not a real folder.
std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(dir)) || !fs::is_directory(dir, ec)) return out;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

constexpr uid_t kUser = 1001, kOther = 1002;

// A small volume whose top anyone may write to (sticky), as a shared disk's, for the user
// and the other user who owns its shared ".Trash".
struct SharedVolume {
  SharedVolume() : volume(t.path(), top, 16) {
    if (!volume.ok()) return;
    fs::permissions(t.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(top, fs::perms::all | fs::perms::sticky_bit);
  }
  TempDir t;
  fs::path top = t / "shared";
  LoopVolume volume;
};

}  // namespace

// Another user who owns a volume's shared ".Trash" swaps the user's folder in it for a link
// to his own, or for a folder of his own, again and again while the user's files are moved:
// nothing reaches his folders, and every file that moved is in one of the user's own Trash
// folders with its information.
TEST(Trash, ASharedTrashSwappedMidwayGetsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "two users need root";
  SharedVolume shared;
  if (!shared.volume.ok()) GTEST_SKIP() << shared.volume.why;
  const TempDir& t = shared.t;
  const fs::path& top = shared.top;
  constexpr int kFiles = 200;
  for (const char* dir : {".Trash", "his", "his/files", "his/info", "his2", "his2/files", "his2/info"}) {
    fs::create_directories(top / dir);
    ASSERT_EQ(chown((top / dir).c_str(), kOther, kOther), 0);
    fs::permissions(top / dir, fs::perms::all);
  }
  fs::permissions(top / ".Trash", fs::perms::all | fs::perms::sticky_bit);
  fs::create_directories(top / ".Trash/1001");
  ASSERT_EQ(chown((top / ".Trash/1001").c_str(), kUser, kUser), 0);
  fs::create_directories(top / "photos");
  ASSERT_EQ(chown((top / "photos").c_str(), kUser, kUser), 0);
  for (int i = 0; i < kFiles; ++i) {
    const fs::path p = top / ("photos/p" + std::to_string(i) + ".jpg");
    writeBytes(p, "photo " + std::to_string(i));
    ASSERT_EQ(chown(p.c_str(), kUser, kUser), 0);
  }

  const std::string mine = (top / ".Trash/1001").string(), held = (top / ".Trash/held").string();
  const std::string his = (top / "his").string(), his2 = (top / "his2").string();
  std::atomic<bool>* stop = static_cast<std::atomic<bool>*>(
      mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  new (stop) std::atomic<bool>(false);
  const pid_t swapper = asUser(kOther, [&] {
    for (int round = 0; !stop->load(); ++round) {
      if (rename(mine.c_str(), held.c_str()) != 0) continue;
      if (round % 2 == 0) symlink(his.c_str(), mine.c_str());
      else rename(his2.c_str(), mine.c_str());
      usleep(200 + (round * 37) % 900);
      if (round % 2 == 0) unlink(mine.c_str());
      else rename(mine.c_str(), his2.c_str());
      rename(held.c_str(), mine.c_str());
      usleep((round * 53) % 700);
    }
    return 0;
  });
  std::vector<std::string> photos;
  for (int i = 0; i < kFiles; ++i) photos.push_back((top / ("photos/p" + std::to_string(i) + ".jpg")).string());
  const pid_t user = asUser(kUser, [&] {
    int moved = 0;
    for (const auto& p : photos) moved += fd::recycle(p) ? 0 : 1;
    return moved == kFiles ? 0 : 1;
  });
  const int userCode = exitCode(user);
  stop->store(true);
  EXPECT_EQ(exitCode(swapper), 0);
  munmap(stop, sizeof(std::atomic<bool>));
  EXPECT_EQ(userCode, 0) << "a file did not move";

  for (const auto& dir : {his, his2})
    for (const char* sub : {"files", "info"}) EXPECT_TRUE(namesIn(fs::path(dir) / sub).empty()) << dir << "/" << sub;
  // He may rename the user's folder in ".Trash" (he owns ".Trash"), or the user may make a
  // new one while his is away: every real folder of the user's there counts.
  std::vector<fs::path> trashes = {top / ".Trash-1001"};
  for (const auto& name : namesIn(top / ".Trash")) trashes.push_back(top / ".Trash" / name);
  std::set<std::string> inTrash;
  for (const fs::path& trash : trashes) {
    struct stat st;
    if (lstat(trash.c_str(), &st) != 0) continue;
    EXPECT_TRUE(S_ISDIR(st.st_mode) && st.st_uid == kUser) << trash;
    const auto files = namesIn(trash / "files"), infos = namesIn(trash / "info");
    EXPECT_EQ(files.size(), infos.size()) << trash;
    for (const auto& f : files) {
      EXPECT_TRUE(infos.count(f + ".trashinfo")) << trash << " " << f;
      inTrash.insert(readText(trash / "files" / f));
    }
  }
  EXPECT_EQ(inTrash.size(), size_t(kFiles));
  EXPECT_TRUE(namesIn(top / "photos").empty());
}

// Files put back while the owner of a volume's shared ".Trash" flips the user's folder in it
// for a link to the user's home Trash, whose files have the same names: nothing of the home
// Trash is touched (neither its files nor their information), and every file is back in its
// place or still in the user's real Trash folder with its information.
TEST(Trash, PuttingBackWhileASharedTrashIsFlippedTouchesNothingElse) {
  if (geteuid() != 0) GTEST_SKIP() << "two users need root";
  SharedVolume shared;
  if (!shared.volume.ok()) GTEST_SKIP() << shared.volume.why;
  const TempDir& t = shared.t;
  const fs::path& top = shared.top;
  constexpr int kFiles = 100;
  const auto own = [](const fs::path& p, uid_t uid) { ASSERT_EQ(chown(p.c_str(), uid, uid), 0); };
  fs::create_directories(top / ".Trash");
  own(top / ".Trash", kOther);
  fs::permissions(top / ".Trash", fs::perms::all | fs::perms::sticky_bit);
  const fs::path data = t / "data", home = data / "Trash";
  for (const fs::path& d : {top / ".Trash/1001", top / "photos", data, home, home / "files", home / "info"}) {
    fs::create_directories(d);
    own(d, kUser);
  }
  std::vector<std::string> photos;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "p" + std::to_string(i) + ".jpg";
    photos.push_back((top / "photos" / name).string());
    writeBytes(photos.back(), "photo " + std::to_string(i));
    writeBytes(home / "files" / name, "home " + std::to_string(i));
    writeBytes(home / "info" / (name + ".trashinfo"), "[Trash Info]\nPath=/elsewhere/" + name + "\n");
    for (const fs::path& p : {fs::path(photos.back()), home / "files" / name, home / "info" / (name + ".trashinfo")})
      own(p, kUser);
  }
  const fd::FolderIdentity folder = fd::folderIdentityOf((top / "photos").string());

  struct Steps {
    std::atomic<bool> moved{false}, stop{false}, calm{false};
    std::atomic<int> back{0};
  };
  auto* steps = static_cast<Steps*>(
      mmap(nullptr, sizeof(Steps), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  new (steps) Steps;
  const std::string mine = (top / ".Trash/1001").string(), held = (top / ".Trash/held").string();
  const pid_t swapper = asUser(kOther, [&] {
    while (!steps->moved.load()) usleep(100);
    for (int round = 0; !steps->stop.load(); ++round) {
      if (rename(mine.c_str(), held.c_str()) != 0) continue;
      symlink(home.c_str(), mine.c_str());
      usleep(100 + (round * 37) % 500);
      unlink(mine.c_str());
      rename(held.c_str(), mine.c_str());
      usleep((round * 53) % 300);
    }
    steps->calm.store(true);
    return 0;
  });
  const pid_t user = asUser(kUser, [&] {
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    std::vector<fd::TrashPlace> places(photos.size());
    for (size_t i = 0; i < photos.size(); ++i)
      if (fd::recycle(photos[i], {}, &places[i])) return 1;
    steps->moved.store(true);
    // Once while the folder flips, then what may come back once it is still.
    std::vector<size_t> again;
    for (size_t i = 0; i < photos.size(); ++i) {
      const auto failure = fd::restoreFromTrash(places[i], {photos[i], (top / "photos").string(), folder});
      if (!failure) ++steps->back;
      else if (fd::mayComeBackLater(*failure)) again.push_back(i);
    }
    steps->stop.store(true);
    while (!steps->calm.load()) usleep(100);
    for (size_t i : again)
      if (!fd::restoreFromTrash(places[i], {photos[i], (top / "photos").string(), folder})) ++steps->back;
    return 0;
  });
  EXPECT_EQ(exitCode(user), 0);
  steps->stop.store(true);
  EXPECT_EQ(exitCode(swapper), 0);
  const int back = steps->back.load();
  munmap(steps, sizeof(Steps));

  EXPECT_EQ(namesIn(home / "files").size(), size_t(kFiles));
  EXPECT_EQ(namesIn(home / "info").size(), size_t(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "p" + std::to_string(i) + ".jpg";
    EXPECT_EQ(readText(home / "files" / name), "home " + std::to_string(i));
    EXPECT_TRUE(fs::exists(home / "info" / (name + ".trashinfo"))) << name;
  }
  // Each photo once: in its place, or in the real Trash folder with its information.
  std::set<std::string> found;
  for (const auto& name : namesIn(top / "photos")) found.insert(readText(top / "photos" / name));
  EXPECT_EQ(found.size(), size_t(back));
  const auto files = namesIn(top / ".Trash/1001/files"), infos = namesIn(top / ".Trash/1001/info");
  EXPECT_EQ(files.size(), infos.size());
  for (const auto& f : files) {
    EXPECT_TRUE(infos.count(f + ".trashinfo")) << f;
    found.insert(readText(top / ".Trash/1001/files" / f));
  }
  EXPECT_EQ(found.size(), size_t(kFiles));
  std::cout << "put back " << back << " of " << kFiles << "\n";
}

// The Linux Trash: every move can be undone from the Trash, and a Trash that cannot take the
// information a restore needs takes nothing.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "platform/desktop.h"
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

// A file system of `type` mounted on `dir` for the test, or a reason why not.
struct Mount {
  Mount(const fs::path& dir, const std::vector<std::string>& args) : dir_(dir) {
    std::vector<std::string> argv = {"mount"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(dir.string());
    const auto run = runTool(argv);
    if (run.code != 0) why = "cannot mount here: " + run.output;
  }
  ~Mount() {
    if (why.empty()) runTool({"umount", "-l", dir_.string()});
  }
  std::string why;

 private:
  fs::path dir_;
};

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
    fs::create_directories(t / "home");
    Mount m(t / "home", {"-t", "tmpfs", "-o", "size=1m", "tmpfs"});
    if (!m.why.empty()) GTEST_SKIP() << m.why;
    writeBytes(t / "home/photo.jpg", std::string(20000, 'p'));
    fill(t / "home");
    const auto kind = recycleInChild((t / "home/photo.jpg").string(),
                                     [&] { setenv("XDG_DATA_HOME", (t / "home/.local/share").c_str(), 1); });
    EXPECT_EQ(kind, fd::FailureKind::TrashFull);
    EXPECT_EQ(fs::file_size(t / "home/photo.jpg"), 20000u);
    expectNothingInTrash(t / "home/.local/share/Trash", "photo.jpg");
  }

  {  // A full volume of its own, whose Trash folders were made before it filled up.
    const auto image = t / "volume.img";
    std::ofstream(image).close();
    fs::resize_file(image, 8 << 20);
    const auto mkfs = runTool({"mkfs.ext4", "-q", "-F", image.string()});
    ASSERT_EQ(mkfs.code, 0) << mkfs.output;
    fs::create_directories(t / "volume");
    Mount m(t / "volume", {"-o", "loop", image.string()});
    if (!m.why.empty()) GTEST_SKIP() << m.why;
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
    fs::create_directories(t / "ro");
    Mount m(t / "ro", {"-t", "tmpfs", "-o", "size=1m", "tmpfs"});
    if (!m.why.empty()) GTEST_SKIP() << m.why;
    writeBytes(t / "ro/photo.jpg", "picture");
    ASSERT_EQ(runTool({"mount", "-o", "remount,ro", (t / "ro").string()}).code, 0);
    EXPECT_EQ(recycleInChild((t / "ro/photo.jpg").string(), [] {}), fd::FailureKind::NoTrash);
    EXPECT_TRUE(fs::exists(t / "ro/photo.jpg"));
  }
}

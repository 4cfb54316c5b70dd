// Collecting files: order, folder and extension filters, size limits, de-duplication.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/walk.h"
#include "scan/state.h"
#include "scan/walk.h"
#include "support/mounts.h"
#include "support/tempdir.h"

using namespace fd;
using namespace fdtest;
namespace fs = std::filesystem;

namespace {

void makeFile(const fs::path& p, int64_t size = 30000) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary);  // sparse: the size comes from truncation
  fs::resize_file(p, uintmax_t(size));
}

std::vector<std::string> relPaths(const std::vector<ItemRef>& items, const fs::path& base) {
  std::vector<std::string> out;
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i]->ID, int64_t(i));
    out.push_back(fs::path(items[i]->Path).lexically_relative(base).string());
  }
  return out;
}

struct WalkTest : ::testing::Test {
  void SetUp() override { cancelFlag = 0; }
};

}  // namespace

TEST_F(WalkTest, DepthFirstInByteOrderWithFilters) {
  TempDir t;
  const fs::path r = t / "Windows";  // a root is entered whatever its name
  for (const char* f : {"a.jpg", "Z.JPG", "b/c.png", "b.jpg", "b/d/e.gif", "notes.txt", "x.tiff",
                        "x.TIF", "y.webp", "q.heic", "AppData/in.jpg", "deep/er/APPDATA/in.jpg",
                        "node_modules/m.jpg", ".cache/c.jpg", ".Trash-1000/t.jpg", "lost+found/l.jpg",
                        "archive.jpg.bak", "Program Files/p.jpg", "ok/.trashy/k.jpg"})
    makeFile(r / f);
  fs::create_symlink(r / "b", r / "linkdir");
  fs::create_symlink(r / "a.jpg", r / "link.jpg");
  mkfifo((r / "pipe.jpg").c_str(), 0600);

  auto items = collectFiles({r.string()}, 20);
  EXPECT_EQ(relPaths(items, r),
            (std::vector<std::string>{"Z.JPG", "a.jpg", "b/c.png", "b/d/e.gif", "b.jpg",
                                      "ok/.trashy/k.jpg", "q.heic", "x.TIF", "x.tiff", "y.webp"}));
  EXPECT_EQ(items[0]->Size, 30000);
  EXPECT_GT(items[0]->Mod, 0);
}

TEST_F(WalkTest, SizeLimits) {
  TempDir t;
  makeFile(t / "small.jpg", 20479);
  makeFile(t / "min.jpg", 20480);
  makeFile(t / "max.jpg", 314572800);
  makeFile(t / "over.jpg", 314572801);
  makeFile(t / "empty.jpg", 0);
  EXPECT_EQ(relPaths(collectFiles({t.str()}, 20), t.path()),
            (std::vector<std::string>{"max.jpg", "min.jpg"}));
  // minKB 0 or below admits empty files.
  EXPECT_EQ(relPaths(collectFiles({t.str()}, -3), t.path()),
            (std::vector<std::string>{"empty.jpg", "max.jpg", "min.jpg", "small.jpg"}));
}

TEST_F(WalkTest, OverlappingRootsSingleFileRootsAndMissingRoots) {
  TempDir t;
  makeFile(t / "P/2020/a.jpg");
  makeFile(t / "P/b.jpg");
  const std::string p = (t / "P").string(), p2020 = (t / "P/2020").string();
  auto items = collectFiles({p, p2020, t.str() + "/P//b.jpg", "/no/such/root", p + "/"}, 20);
  EXPECT_EQ(relPaths(items, t.path()), (std::vector<std::string>{"P/2020/a.jpg", "P/b.jpg"}));

  // A root naming one image file collects it alone, under the exact text given.
  auto one = collectFiles({p + "/b.jpg"}, 20);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]->Path, p + "/b.jpg");
  // Paths below a root are clean whatever the root's spelling.
  auto dotted = collectFiles({p + "/./2020/../"}, 20);
  ASSERT_EQ(dotted.size(), 2u);
  EXPECT_EQ(dotted[0]->Path, p + "/2020/a.jpg");
}

TEST_F(WalkTest, UnreadableFolderIsPassedOver) {
  if (geteuid() == 0) GTEST_SKIP() << "folder permissions do not stop root";
  TempDir t;
  makeFile(t / "a/x.jpg");
  makeFile(t / "b/y.jpg");
  fs::permissions(t / "a", fs::perms::none);
  auto items = collectFiles({t.str()}, 20);
  fs::permissions(t / "a", fs::perms::owner_all);
  EXPECT_EQ(relPaths(items, t.path()), (std::vector<std::string>{"b/y.jpg"}));
}

// A chosen folder takes in the disks, sticks and shares mounted below it, but never the
// kernel's pseudo file systems; a whole drive keeps to its own volume.
TEST_F(WalkTest, ChosenFoldersTakeInWhatIsMountedBelowThem) {
  TempDir t;
  const fs::path r = t / "home";
  makeFile(r / "a.jpg");
  Mounted disk("none", r / "disk", "tmpfs");
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  makeFile(r / "disk/b.jpg");
  makeFile(r / "disk/sub/c.jpg");
  Mounted proc("proc", r / "proc", "proc");
  ASSERT_TRUE(proc.ok()) << proc.why();
  Mounted sys("sysfs", r / "sys", "sysfs");
  ASSERT_TRUE(sys.ok()) << sys.why();

  EXPECT_EQ(relPaths(collectFiles({r.string()}, 20), r),
            (std::vector<std::string>{"a.jpg", "disk/b.jpg", "disk/sub/c.jpg"}));
  EXPECT_EQ(relPaths(collectFiles({ScanRoot(r.string(), true)}, 20), r), (std::vector<std::string>{"a.jpg"}));
  // The mount itself is a root like any other folder.
  EXPECT_EQ(relPaths(collectFiles({ScanRoot((r / "disk").string(), true)}, 20), r),
            (std::vector<std::string>{"disk/b.jpg", "disk/sub/c.jpg"}));

  std::vector<std::string> below;
  walkTree(r.string(), [&](const WalkEntry& e) {
    if (!e.isRoot) below.push_back(fs::path(e.path).lexically_relative(r).string());
    return WalkStep::Continue;
  });
  EXPECT_EQ(below, (std::vector<std::string>{"a.jpg", "disk", "disk/b.jpg", "disk/sub", "disk/sub/c.jpg", "proc",
                                             "sys"}));
}

// The same folder reached again through a bind mount would show each of its files as a copy
// of itself: it is walked once, where the walk meets it first.
TEST_F(WalkTest, AFolderReachedTwiceIsWalkedOnce) {
  TempDir t;
  const fs::path r = t / "photos";
  makeFile(r / "b/x.jpg");
  makeFile(r / "b/in/y.jpg");
  Mounted disk("none", r / "c", "tmpfs");
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  makeFile(r / "c/z.jpg");
  Mounted diskAgain((r / "c").string(), r / "b/in/c", nullptr, MS_BIND);
  ASSERT_TRUE(diskAgain.ok()) << diskAgain.why();
  Mounted again((r / "b").string(), r / "a", nullptr, MS_BIND | MS_REC);
  ASSERT_TRUE(again.ok()) << again.why();

  EXPECT_EQ(relPaths(collectFiles({r.string()}, 20), r),
            (std::vector<std::string>{"a/in/c/z.jpg", "a/in/y.jpg", "a/x.jpg"}));
}

// One folder under two names (a link, a bind mount) given as two roots holds each photo
// once, under the path of its first discovery; other copies and hard links stay what they are.
TEST_F(WalkTest, OneFolderReachedThroughTwoRootsCountsOnce) {
  TempDir t;
  const fs::path pics = t / "Pictures";
  makeFile(pics / "a.jpg");
  makeFile(pics / "2020/b.jpg");
  makeFile(pics / "copy-of-a.jpg");
  fs::create_hard_link(pics / "a.jpg", pics / "a-link.jpg");
  fs::create_symlink(pics, t / "linkview");
  fs::create_directories(t / "outer");
  fs::create_symlink(pics / "2020", t / "outer/into2020");
  const std::string p = pics.string(), link = (t / "linkview").string();
  const std::vector<std::string> once = {"Pictures/2020/b.jpg", "Pictures/a-link.jpg", "Pictures/a.jpg",
                                         "Pictures/copy-of-a.jpg"};

  struct Case {
    const char* what;
    std::vector<ScanRoot> roots;
    std::vector<std::string> want;
  } cases[] = {
      {"the folder, then a link to it", {p, link}, once},
      {"the link first: its paths are kept", {link, p},
       {"linkview/2020/b.jpg", "linkview/a-link.jpg", "linkview/a.jpg", "linkview/copy-of-a.jpg"}},
      {"a root inside another, reached through a link", {p, (t / "outer/into2020").string()}, once},
      {"the link to the inner folder first", {(t / "outer/into2020").string(), p},
       {"outer/into2020/b.jpg", "Pictures/a-link.jpg", "Pictures/a.jpg", "Pictures/copy-of-a.jpg"}},
      {"a single file through the link", {link + "/a.jpg", p},
       {"linkview/a.jpg", "Pictures/2020/b.jpg", "Pictures/a-link.jpg", "Pictures/copy-of-a.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto items = collectFiles(c.roots, 20);
    EXPECT_EQ(relPaths(items, t.path()), c.want);
    for (const auto& it : items) EXPECT_EQ(it->Folder, folderIdentityOf(fs::path(it->Path).parent_path().string()));
  }

  Mounted bound(p, t / "bound", nullptr, MS_BIND);
  if (!bound.ok()) GTEST_SKIP() << bound.why();
  EXPECT_EQ(relPaths(collectFiles({p, (t / "bound").string()}, 20), t.path()), once);
}

TEST_F(WalkTest, ProgressEvery200AndCancel) {
  TempDir t;
  for (int i = 0; i < 399; ++i) makeFile(t / ("f" + std::to_string(1000 + i) + ".jpg"));
  setPhase(kPhaseStarting);
  auto items = collectFiles({t.str()}, 20);
  EXPECT_EQ(items.size(), 399u);
  EXPECT_EQ(scanPhase, "Fotoğraflar aranıyor… 200 bulundu");  // 399 is no multiple of 200

  cancelFlag = 1;
  EXPECT_TRUE(collectFiles({t.str(), t.str()}, 20).empty());
  cancelFlag = 0;
}

static std::vector<std::string> paths(const std::vector<ScanRoot>& roots, bool wholeDrives) {
  std::vector<std::string> out;
  for (const auto& r : roots) {
    EXPECT_EQ(r.wholeDrive, wholeDrives) << r.path;
    out.push_back(r.path);
  }
  return out;
}

TEST(Roots, Expansion) {
  EXPECT_EQ(paths(expandRoots({" /a ", "", "  ", "\t/b\n", "all", " ALL "}), false),
            (std::vector<std::string>{"/a", "/b", "all", "ALL"}));
  auto drives = paths(expandRoots({"ALL"}), true);
  for (const auto& d : drives) EXPECT_EQ(d.front(), '/');
  if (!drives.empty()) EXPECT_EQ(drives.front(), "/");
}

// Every Unicode white space is trimmed, and a root of nothing else is no root; other
// characters, even invisible ones, and bytes that are not UTF-8 stay.
TEST(Roots, TrimmedOfUnicodeWhiteSpace) {
  struct Case {
    std::string root, want;
  } cases[] = {
      {"\u00A0/photos\u3000", "/photos"},
      {"\u2003\u0085 /a b\u202F\u205F\u2029\u1680\r\n", "/a b"},
      {"/zero\u200B", "/zero\u200B"},  // a zero-width space is no white space
      {"\uFEFF/bom", "\uFEFF/bom"},
      {"\u00A0ALL\u00A0", "ALL"},       // trimmed, not expanded
      {"\xA0/latin1\xA0", "\xA0/latin1\xA0"},
      {"/cut\xE3\x80", "/cut\xE3\x80"},  // U+3000 without its last byte
      {"\xC0\xA0/overlong", "\xC0\xA0/overlong"},
  };
  for (const auto& c : cases) EXPECT_EQ(paths(expandRoots({c.root}), false), std::vector<std::string>{c.want}) << c.root;
  for (const char* blank : {"\u00A0", "\u3000\u3000", "\u2028 \t\u00A0"})
    EXPECT_TRUE(expandRoots({blank}).empty()) << blank;
}

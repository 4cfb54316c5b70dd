// Collecting files: order, folder and extension filters, size limits, de-duplication.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "scan/state.h"
#include "scan/walk.h"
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

TEST(Roots, Expansion) {
  EXPECT_EQ(expandRoots({" /a ", "", "  ", "\t/b\n", "all", " ALL "}),
            (std::vector<std::string>{"/a", "/b", "all", "ALL"}));
  auto drives = expandRoots({"ALL"});
  for (const auto& d : drives) EXPECT_EQ(d.front(), '/');
  if (!drives.empty()) EXPECT_EQ(drives.front(), "/");
}

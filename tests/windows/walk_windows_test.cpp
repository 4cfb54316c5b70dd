// The directory walk on Windows: byte order of UTF-8 names, depth first, the visit's
// answers, and one entry per file whatever the letter case of the roots.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/desktop.h"
#include "platform/walk.h"
#include "scan/on_disk.h"
#include "scan/state.h"
#include "scan/walk.h"
#include "support/windows_files.h"

using namespace fd;

namespace {

// The size is -1 when the entry has no status callback or the callback yields nothing.
struct Seen {
  std::string path;
  bool isDir, failed;
  int64_t size;
};

std::vector<Seen> walkAll(const std::string& root,
                          std::function<WalkStep(const WalkEntry&)> answer = {}) {
  std::vector<Seen> seen;
  walkTree(root, [&](const WalkEntry& e) {
    auto st = e.status ? e.status() : std::nullopt;
    seen.push_back({e.path, e.isDir, e.failed, st ? st->size : -1});
    // Without an answer function, every entry continues.
    return answer ? answer(e) : WalkStep::Continue;
  });
  return seen;
}

std::vector<std::string> pathsBelow(const std::vector<Seen>& seen, const std::string& root) {
  std::vector<std::string> out;
  // The root prefix is cut off by length, so the root's own entry becomes "".
  for (const auto& s : seen) out.push_back(s.path.substr(root.size()));
  return out;
}

}  // namespace

TEST(WindowsWalk, ByteOrderOfUtf8NamesDepthFirst) {
  fdwin::TempFolder dir;
  // In UTF-16 the emoji (a surrogate pair) would sort before U+FF46; in UTF-8 it comes after.
  for (const char* name : {"a.jpg", "B.jpg", "ğ.jpg", "é.jpg", "ｆ.jpg", "😀.jpg", "Z\\in.jpg", "_.jpg"})
    fdwin::writeFile(dir.path(name), "xyz");
  const auto seen = walkAll(dir.path());
  // UTF-8 byte order gives B 0x42, Z 0x5A, _ 0x5F, a 0x61, é C3, ğ C4, ｆ EF, 😀 F0. Because the
  // walk is depth first, Z's child comes straight after Z and before "_".
  EXPECT_EQ(pathsBelow(seen, dir.path()),
            (std::vector<std::string>{"", "\\B.jpg", "\\Z", "\\Z\\in.jpg", "\\_.jpg", "\\a.jpg",
                                      "\\é.jpg", "\\ğ.jpg", "\\ｆ.jpg", "\\😀.jpg"}));
  // Index 2 is "\Z" and index 1 is "\B.jpg", which holds the three bytes "xyz".
  EXPECT_TRUE(seen[2].isDir);
  EXPECT_EQ(seen[1].size, 3);  // files carry their status
}

TEST(WindowsWalk, AnswersOfTheVisit) {
  fdwin::TempFolder dir;
  for (const char* name : {"a\\1.jpg", "a\\2.jpg", "b\\1.jpg", "c.jpg"}) fdwin::writeFile(dir.path(name), "x");
  struct Case {
    const char* what;
    std::function<WalkStep(const WalkEntry&)> answer;
    std::vector<std::string> want;
  } cases[] = {
      {"skip a folder",
       [](const WalkEntry& e) { return e.name == "a" ? WalkStep::SkipDir : WalkStep::Continue; },
       {"", "\\a", "\\b", "\\b\\1.jpg", "\\c.jpg"}},
      {"skip from a file stops listing its folder",
       [](const WalkEntry& e) { return e.name == "1.jpg" ? WalkStep::SkipDir : WalkStep::Continue; },
       {"", "\\a", "\\a\\1.jpg", "\\b", "\\b\\1.jpg", "\\c.jpg"}},
      {"stop ends everything",
       [](const WalkEntry& e) { return e.name == "2.jpg" ? WalkStep::Stop : WalkStep::Continue; },
       {"", "\\a", "\\a\\1.jpg", "\\a\\2.jpg"}},
  };
  // In the second case, SkipDir from a\1.jpg drops a\2.jpg but leaves b and c.jpg, and b\1.jpg
  // ending its folder cuts off nothing more. In the third case, Stop comes after a\2.jpg is
  // visited.
  for (const auto& c : cases) {
    EXPECT_EQ(pathsBelow(walkAll(dir.path(), c.answer), dir.path()), c.want) << c.what;
  }
}

TEST(WindowsWalk, RootsThatAreFilesOrMissing) {
  fdwin::TempFolder dir;
  const std::string file = dir.path("Fotoğraf.jpg");
  fdwin::writeFile(file, "12345");
  // A root that is a file yields exactly that one entry, carrying its size of 5 bytes.
  auto seen = walkAll(file);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].isDir);
  EXPECT_EQ(seen[0].size, 5);

  // A missing root still yields one entry, flagged as failed.
  seen = walkAll(dir.path("nope"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].failed);
}

TEST(WindowsWalk, OverlappingRootsInAnotherLetterCaseCountOnce) {
  fdwin::TempFolder dir;
  const std::string big(2048, 'x');
  fdwin::writeFile(dir.path("Fotoğraf\\Ağaç.jpg"), big);
  fdwin::writeFile(dir.path("Fotoğraf\\2020\\Kış.png"), big);
  // The global cancel flag is reset so a value left by another test does not carry over.
  cancelFlag.store(0);
  std::string upper = dir.path("FOTOĞRAF");
  // The three roots overlap by letter case and nesting, yet each file appears once, spelled as the
  // first root spells it. Kış.png comes first because '2' (0x32) sorts before 'A' (0x41).
  const auto items = collectFiles({dir.path("Fotoğraf"), upper, upper + "\\2020"}, 1);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->Path, dir.path("Fotoğraf\\2020\\Kış.png"));
  EXPECT_EQ(items[1]->Path, dir.path("Fotoğraf\\Ağaç.jpg"));
}

TEST(WindowsWalk, LinuxSystemFolderNamesAreOrdinaryFolders) {
  fdwin::TempFolder dir;
  for (const char* name : {".cache\\a.jpg", ".local\\b.jpg", "lost+found\\c.jpg", ".Trash\\d.jpg",
                           ".Trash-1000\\e.jpg", "AppData\\f.jpg", "Program Files\\g.jpg"})
    fdwin::writeFile(dir.path(name), "x");
  cancelFlag.store(0);
  std::vector<std::string> got;
  // The Linux-style names are walked like any folder, while AppData and Program Files are left
  // out. ".Trash" precedes ".Trash-1000" as a prefix, and 'T' (0x54) precedes 'c' (0x63).
  for (const auto& it : collectFiles({dir.path()}, 0)) got.push_back(it->Path.substr(dir.path().size()));
  EXPECT_EQ(got, (std::vector<std::string>{"\\.Trash\\d.jpg", "\\.Trash-1000\\e.jpg", "\\.cache\\a.jpg",
                                           "\\.local\\b.jpg", "\\lost+found\\c.jpg"}));
}

// M: is a folder of drive C: under a drive letter of its own (the test session makes it), a
// fixed drive like C:, so "ALL" walks both: each photo counts once, under the path of its
// first discovery, and its entry is one whichever name reaches it.
TEST(WindowsWalk, AFolderUnderADriveLetterOfItsOwnCountsOnce) {
  // The test session must have mapped M: as a fixed drive.
  const auto drives = fixedDrives();
  ASSERT_NE(std::find(drives.begin(), drives.end(), "M:\\"), drives.end());
  const std::string big(2048, 'x');
  fdwin::writeFile("C:\\mapped\\walk\\Ağaç.jpg", big);
  fdwin::writeFile("C:\\mapped\\walk\\2020\\Kış.png", big);
  cancelFlag.store(0);
  struct Case {
    std::vector<ScanRoot> roots;
    std::vector<std::string> want;
  } cases[] = {
      {{ScanRoot("C:\\mapped\\walk", true), ScanRoot("M:\\walk", true)},
       {"C:\\mapped\\walk\\2020\\Kış.png", "C:\\mapped\\walk\\Ağaç.jpg"}},
      {{ScanRoot("M:\\walk", true), ScanRoot("C:\\mapped\\walk", true)}, {"M:\\walk\\2020\\Kış.png", "M:\\walk\\Ağaç.jpg"}},
      {{ScanRoot("m:\\WALK"), ScanRoot("C:\\Mapped\\Walk\\2020")}, {"m:\\WALK\\2020\\Kış.png", "m:\\WALK\\Ağaç.jpg"}},
  };
  // The first root to discover a file gives its path. In the third case, C:\Mapped\Walk\2020 lies
  // inside m:\WALK and adds nothing, while the lowercase drive spelling is kept as given.
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& it : collectFiles(c.roots, 1)) got.push_back(it->Path);
    EXPECT_EQ(got, c.want);
  }
  // The entry key is the same across the drive alias and letter case, but differs for a different
  // folder.
  EXPECT_EQ(entryKeyOf("C:\\mapped\\walk\\Ağaç.jpg"), entryKeyOf("M:\\walk\\AĞAÇ.JPG"));
  EXPECT_NE(entryKeyOf("C:\\mapped\\walk\\Ağaç.jpg"), entryKeyOf("M:\\walk\\2020\\Ağaç.jpg"));
  // These files live outside any TempFolder, so they are removed by hand.
  std::filesystem::remove_all(fdwin::pathOf("C:\\mapped\\walk"));
}

// Taking deletions back: every moved file goes back where it was while the Trash still holds
// it and its place is free, and the results become what they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "platform/trash_linux.h"
#include "scan/state.h"
#include "server/deletion_log.h"
#include "support/api.h"
#include "support/http.h"
#include "support/mounts.h"
#include "support/results.h"
#include "support/tempdir.h"
#include "support/test_server.h"

using namespace fdtest;
namespace fs = std::filesystem;

namespace {

fs::path homeTrash() { return fs::path(std::getenv("XDG_DATA_HOME")) / "Trash"; }

struct Undo : ::testing::Test {
  // Deletions of other tests in this process are theirs to take back, not this test's.
  void SetUp() override {
    std::lock_guard lock(fd::stateMu);
    fd::deletionLog.clear();
    fd::scanRunning = false;
  }
};

fd::Json undo() { return apiPost("/api/undo", "{}"); }

fd::Json deletePaths(const std::vector<fd::ItemRef>& items, const std::vector<size_t>& which) {
  fd::Json ids = fd::Json::array(), paths = fd::Json::array();
  for (size_t i : which) {
    ids.push_back(items[i]->ID);
    paths.push_back(items[i]->Path);
  }
  return apiPost("/api/delete", fd::Json({{"ids", ids}, {"paths", paths}}).dump());
}

// The entry in a Trash's "files" that holds what was at `original`, found by its information.
fs::path inTrash(const fs::path& trash, const std::string& original, const std::string& recorded = "") {
  const std::string want = "Path=" + (recorded.empty() ? original : recorded) + "\n";
  for (const auto& e : fs::directory_iterator(trash / "info")) {
    const std::string info = readText(e.path());
    if (info.find(want) != std::string::npos) return trash / "files" / e.path().stem();
  }
  return {};
}

}  // namespace

TEST_F(Undo, NothingToTakeBackAndNotWhileAScanRuns) {
  EXPECT_EQ(undo().dump(), R"({"fails":null,"left":0,"rescan":false,"restored":0})");
  const auto running = [](bool on) {
    std::lock_guard lock(fd::stateMu);
    fd::scanRunning = on;
  };
  running(true);
  EXPECT_EQ(undo().dump(), R"({"error":"Tarama sürerken geri alınamaz"})");
  running(false);
}

// Groups "a" = {0, 1}, "b" = {2, 3, 4}: one pair dropped, the best copy of the triple moved.
TEST_F(Undo, PutsBackEveryFileAndTheResultsAsTheyWere) {
  TempDir t;
  auto items = publishFakeScan(t.path(), {{"one/a.jpg", 1000, "a"}, {"two/a.jpg", 1000, "a"}, {"b-first.jpg", 3000, "b"},
                                          {"b-second.jpg", 3000, "b"}, {"b-third.jpg", 3000, "b"}});
  const std::string before = get(testServerPort(), "/api/results").body;
  const fs::path trashed = homeTrash() / "files";
  EXPECT_EQ(deletePaths(items, {1, 2}).dump(), R"({"deleted":2,"fails":null,"freed":4000})");
  const fs::path a = inTrash(homeTrash(), items[1]->Path), b = inTrash(homeTrash(), items[2]->Path);
  ASSERT_TRUE(fs::exists(a) && fs::exists(b));
  // The results as the deletion left them: the pair gone, the triple without its first. (This
  // reply is shared by whoever asks next, until the results change again.)
  const fd::Json deleted = apiResults();
  ASSERT_EQ(deleted["groups"].size(), 1u);
  EXPECT_EQ(deleted["groups"][0]["items"].size(), 2u);

  EXPECT_EQ(undo().dump(), R"({"fails":null,"left":0,"rescan":false,"restored":2})");
  EXPECT_EQ(get(testServerPort(), "/api/results").body, before);
  for (size_t i : {1, 2}) EXPECT_TRUE(fs::exists(items[i]->Path)) << items[i]->Path;
  EXPECT_FALSE(fs::exists(a) || fs::exists(b));
  EXPECT_TRUE(inTrash(homeTrash(), items[1]->Path).empty());  // the information files are gone too
  // What came back is what the scan saw: it can be moved again.
  EXPECT_EQ(deletePaths(items, {2}).dump(), R"({"deleted":1,"fails":null,"freed":3000})");
}

TEST_F(Undo, WhatCannotGoBackSaysWhy) {
  TempDir t;
  auto items = publishFakeScan(t.path(), {{"k1.jpg", 1000, "1"}, {"c1.jpg", 1000, "1"}, {"k2.jpg", 1000, "2"},
                                          {"c2.jpg", 1000, "2"}, {"k3.jpg", 1000, "3"}, {"c3.jpg", 1000, "3"},
                                          {"k4.jpg", 1000, "4"}, {"gone/c4.jpg", 1000, "4"}});
  EXPECT_EQ(deletePaths(items, {1, 3, 5, 7})["deleted"], 4);
  writeBytes(inTrash(homeTrash(), items[1]->Path), "changed in the Trash");
  fs::remove(inTrash(homeTrash(), items[3]->Path));
  writeBytes(items[5]->Path, "a new file in its place");
  fs::remove_all(t / "gone");
  fd::Json r = undo();
  EXPECT_EQ(r["fails"], fd::Json::array({"c1.jpg: Geri Dönüşüm Kutusunda değişti",
                                         "c2.jpg: artık Geri Dönüşüm Kutusunda yok",
                                         "c3.jpg: yerinde başka bir dosya var"}));
  EXPECT_EQ(r["restored"], 1);
  EXPECT_EQ(readText(items[7]->Path), std::string(1000, 'x'));  // its folder made again
  EXPECT_EQ(readText(items[5]->Path), "a new file in its place");
  // Only the group whose copy came back is there again.
  fd::Json after = apiResults();
  ASSERT_EQ(after["groups"].size(), 1u);
  EXPECT_EQ(after["groups"][0]["items"][1]["id"], items[7]->ID);
  // The file whose place was taken may still come back: the deletion stays to be taken back,
  // and says again why while its place is taken; what can never come back is not tried again.
  EXPECT_EQ(r["left"], 1);
  EXPECT_EQ(undo().dump(), R"({"fails":["c3.jpg: yerinde başka bir dosya var"],"left":1,"rescan":false,"restored":0})");
  fs::remove(items[5]->Path);
  EXPECT_EQ(undo().dump(), R"({"fails":null,"left":0,"rescan":false,"restored":1})");
  EXPECT_EQ(readText(items[5]->Path), std::string(1000, 'x'));
  after = apiResults();
  ASSERT_EQ(after["groups"].size(), 2u);
  EXPECT_EQ(after["groups"][0]["items"][1]["id"], items[5]->ID);
  EXPECT_EQ(after["groups"][1]["items"][1]["id"], items[7]->ID);  // what came back before is still there
}

// A file goes back only into the folder it was taken from, or into a folder of the user's own
// made again at that path, reached from its root without a link: never through a link it
// did not make, never into someone else's folder. What arrives is looked at.
TEST_F(Undo, GoesBackOnlyWhereItCameFrom) {
  constexpr uid_t kSomeoneElse = 65534;
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> change;
    const char* fails;  // null: back in its place
    bool tryAgain;      // the deletion stays to be taken back
  } cases[] = {
      {"its folder as it was", [](const TempDir&) {}, nullptr, false},
      {"its folder removed and made again",
       [](const TempDir& t) {
         fs::remove(t / "album/sub");
         fs::create_directory(t / "album/sub");
       },
       nullptr, false},
      {"its folder and the one above gone", [](const TempDir& t) { fs::remove_all(t / "album"); }, nullptr, false},
      {"its folder replaced by a link to another folder",
       [](const TempDir& t) {
         fs::rename(t / "album/sub", t / "away");
         fs::create_directory_symlink(t / "away", t / "album/sub");
       },
       "copy.jpg: klasör değişti", true},
      {"the folder above replaced by a link to another user's open folder",
       [](const TempDir& t) {
         fs::rename(t / "album", t / "album-away");
         fs::create_directories(t / "theirs/sub");
         for (const char* f : {"theirs", "theirs/sub"}) {
           ASSERT_EQ(chown((t / f).c_str(), kSomeoneElse, kSomeoneElse), 0);
           fs::permissions(t / f, fs::perms::all);
         }
         fs::create_directory_symlink(t / "theirs", t / "album");
       },
       "copy.jpg: klasör değişti", true},
      {"its folder replaced by another user's folder",
       [](const TempDir& t) {
         fs::rename(t / "album/sub", t / "away");  // kept, so that the new folder has another inode
         fs::create_directory(t / "album/sub");
         ASSERT_EQ(chown((t / "album/sub").c_str(), kSomeoneElse, kSomeoneElse), 0);
         fs::permissions(t / "album/sub", fs::perms::all);
       },
       "copy.jpg: klasör değişti", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (geteuid() != 0 && std::string(c.what).find("user") != std::string::npos) continue;  // chown needs root
    TempDir t;
    auto items = publishFakeScan(t.path(), {{"keep.jpg", 1000, "s"}, {"album/sub/copy.jpg", 1000, "s"}});
    ASSERT_EQ(deletePaths(items, {1})["deleted"], 1);
    const fs::path trashed = inTrash(homeTrash(), items[1]->Path);
    c.change(t);
    const fd::Json r = undo();
    if (!c.fails) {
      EXPECT_EQ(r.dump(), R"({"fails":null,"left":0,"rescan":false,"restored":1})");
      EXPECT_EQ(readText(t / "album/sub/copy.jpg"), std::string(1000, 'x'));
      EXPECT_EQ(fs::symlink_status(t / "album/sub").type(), fs::file_type::directory);
      continue;
    }
    EXPECT_EQ(r["fails"], fd::Json::array({c.fails}));
    EXPECT_EQ(r["restored"], 0);
    EXPECT_EQ(r["left"], c.tryAgain ? 1 : 0);
    EXPECT_EQ(readText(trashed), std::string(1000, 'x'));  // still in the Trash, with its information
    EXPECT_FALSE(inTrash(homeTrash(), items[1]->Path).empty());
    for (const char* nowhere : {"away/copy.jpg", "theirs/sub/copy.jpg", "album/sub/copy.jpg"})
      EXPECT_FALSE(fs::exists(fs::symlink_status(t / nowhere))) << nowhere;
    std::lock_guard lock(fd::stateMu);
    fd::deletionLog.clear();
  }
}

// The Trash entry swapped for something else between its last check and the rename: what
// arrived is not the file, and goes back into the Trash.
TEST_F(Undo, WhatTookTheEntrysPlaceInTheTrashGoesBack) {
  TempDir t;
  auto items = publishFakeScan(t.path(), {{"keep.jpg", 1000, "s"}, {"copy.jpg", 1000, "s"}});
  ASSERT_EQ(deletePaths(items, {1})["deleted"], 1);
  const fs::path trashed = inTrash(homeTrash(), items[1]->Path);
  fd::setTrashMoveHook([&](fd::TrashMoveStage at) {
    if (at != fd::TrashMoveStage::RestoreChecked) return;
    fs::rename(trashed, t / "taken.jpg");
    fs::create_symlink("/etc/passwd", trashed);
  });
  const fd::Json r = undo();
  fd::setTrashMoveHook({});
  EXPECT_EQ(r.dump(), R"({"fails":["copy.jpg: Geri Dönüşüm Kutusunda değişti"],"left":0,"rescan":false,"restored":0})");
  EXPECT_FALSE(fs::exists(fs::symlink_status(items[1]->Path)));
  EXPECT_EQ(fs::read_symlink(trashed), "/etc/passwd");
  EXPECT_EQ(readText(t / "taken.jpg"), std::string(1000, 'x'));
}

TEST_F(Undo, NewestFirstAndAfterANewScanTheResultsStay) {
  TempDir t;
  auto items = publishFakeScan(t.path(), {{"a.jpg", 1000, "a"}, {"a2.jpg", 1000, "a"}, {"a3.jpg", 1000, "a"}});
  EXPECT_EQ(deletePaths(items, {2})["deleted"], 1);
  EXPECT_EQ(deletePaths(items, {1})["deleted"], 1);
  EXPECT_EQ(undo().dump(), R"({"fails":null,"left":1,"rescan":false,"restored":1})");
  EXPECT_TRUE(fs::exists(items[1]->Path));
  EXPECT_FALSE(fs::exists(items[2]->Path));

  // A scan (of another folder) since: the file goes back, the results are that scan's.
  TempDir other;
  writeBytes(other / "x.jpg", "x");
  ASSERT_EQ(scanToEnd({{"roots", {other.str()}}, {"level", 0}, {"minKB", 0}}), fd::Json({{"ok", "1"}}));
  const std::string scanned = get(testServerPort(), "/api/results").body;
  EXPECT_EQ(undo().dump(), R"({"fails":null,"left":0,"rescan":true,"restored":1})");
  EXPECT_TRUE(fs::exists(items[2]->Path));
  EXPECT_EQ(get(testServerPort(), "/api/results").body, scanned);
}

// A volume's own Trash: its information names the path from the volume's top.
TEST_F(Undo, FromAVolumesOwnTrash) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempDir t;
  LoopVolume volume(t.path(), t / "volume");
  if (!volume.ok()) GTEST_SKIP() << volume.why;
  auto items = publishFakeScan(t / "volume", {{"keep.jpg", 2000, "s"}, {"photos/copy.jpg", 2000, "s"}});
  const std::string before = get(testServerPort(), "/api/results").body;
  EXPECT_EQ(deletePaths(items, {1})["deleted"], 1);
  const fs::path trash = t / "volume/.Trash-0";
  ASSERT_FALSE(inTrash(trash, "", "photos/copy.jpg").empty());
  EXPECT_EQ(undo().dump(), R"({"fails":null,"left":0,"rescan":false,"restored":1})");
  EXPECT_TRUE(fs::exists(items[1]->Path));
  EXPECT_TRUE(fs::is_empty(trash / "files"));
  EXPECT_TRUE(fs::is_empty(trash / "info"));
  EXPECT_EQ(get(testServerPort(), "/api/results").body, before);
}

// Taking deletions back: every moved file goes back where it was while the Trash still holds
// it and its place is free, and the results become what they were.
#include <gtest/gtest.h>

#include <fstream>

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
  const fd::Json r = undo();
  EXPECT_EQ(r["fails"], fd::Json::array({"c1.jpg: Geri Dönüşüm Kutusunda değişti",
                                         "c2.jpg: artık Geri Dönüşüm Kutusunda yok",
                                         "c3.jpg: yerinde başka bir dosya var"}));
  EXPECT_EQ(r["restored"], 1);
  EXPECT_EQ(readText(items[7]->Path), std::string(1000, 'x'));  // its folder made again
  EXPECT_EQ(readText(items[5]->Path), "a new file in its place");
  // Only the group whose copy came back is there again.
  const fd::Json after = apiResults();
  ASSERT_EQ(after["groups"].size(), 1u);
  EXPECT_EQ(after["groups"][0]["items"][1]["id"], items[7]->ID);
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

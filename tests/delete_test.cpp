// Moving selected copies to the Trash, the refusals that protect the last copy, and the
// pruning of the results.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/desktop.h"
#include "platform/trash_linux.h"
#include "scan/state.h"
#include "server/json_out.h"
#include "support/api.h"
#include "support/http.h"
#include "support/mounts.h"
#include "support/results.h"
#include "support/tempdir.h"
#include "support/test_server.h"

using namespace fdtest;
namespace fs = std::filesystem;

namespace {

fs::path trashDir() { return fs::path(std::getenv("XDG_DATA_HOME")) / "Trash"; }

fd::Json deleteIds(const std::string& body) { return apiPost("/api/delete", body); }

fd::Json results() { return apiResults(); }

std::vector<int64_t> groupMembers(const fd::Json& res, size_t g) {
  std::vector<int64_t> ids;
  for (const auto& m : res["groups"][g]["items"]) ids.push_back(m["id"].get<int64_t>());
  return ids;
}

// Groups: "a" = {0, 1} (two members), "b" = {2, 3, 4}; item 5 belongs to no group.
std::vector<FakeFile> fixture() {
  return {{"one/a.jpg", 1000, "a"},    {"two/a.jpg", 1000, "a"},    {"b-first.jpg", 3000, "b"},
          {"b-second.jpg", 3000, "b"}, {"b-third.jpg", 3000, "b"}, {"lonely.jpg", 500, "c"}};
}

}  // namespace

TEST(Delete, NothingSelectedOrNoResults) {
  TempDir t;
  publishFakeScan(t.path(), {});
  for (std::string body : {R"({"ids":[]})", "not json", R"({"ids":[0,1,2]})"})
    EXPECT_EQ(deleteIds(body).dump(), R"({"deleted":0,"fails":null,"freed":0})") << body;

  auto items = publishFakeScan(t.path(), fixture());
  const auto before = results();
  EXPECT_EQ(deleteIds("[1,2]").dump(), R"({"deleted":0,"fails":null,"freed":0})");
  EXPECT_EQ(deleteIds(R"({"ids":[5,-1,99,"2"]})").dump(), R"({"deleted":0,"fails":null,"freed":0})");
  EXPECT_EQ(results(), before);
  for (const auto& it : items) EXPECT_TRUE(fs::exists(it->Path));
}

TEST(Delete, RefusalsMoveNothing) {
  TempDir t;
  auto items = publishFakeScan(t.path(), fixture());
  // Every member of group "a", together with a valid id of group "b".
  auto r = deleteIds(R"({"ids":[2,0,1]})");
  EXPECT_EQ(r["error"], "Bir grubun TÜM kopyaları seçilmiş. Her gruptan en az 1 dosya kalmalı.");
  {
    std::lock_guard lock(fd::stateMu);
    fd::scanRunning = true;
  }
  EXPECT_EQ(deleteIds(R"({"ids":[3]})")["error"], "Tarama sürerken silinemez");
  {
    std::lock_guard lock(fd::stateMu);
    fd::scanRunning = false;
  }
  for (const auto& it : items) EXPECT_TRUE(fs::exists(it->Path)) << it->Path;
}

TEST(Delete, MovesToTheTrashAndPrunes) {
  TempDir t;
  auto items = publishFakeScan(t.path(), fixture());
  auto before = results();
  ASSERT_EQ(before["groups"].size(), 2u);
  EXPECT_EQ(groupMembers(before, 0), (std::vector<int64_t>{2, 3, 4}));

  // One of a pair, and the best copy of the triple; an id listed twice counts once.
  auto r = deleteIds(R"({"IDS":[1,2,2]})");
  EXPECT_EQ(r.dump(), R"({"deleted":2,"fails":null,"freed":4000})");
  EXPECT_FALSE(fs::exists(items[1]->Path));
  EXPECT_FALSE(fs::exists(items[2]->Path));
  for (const char* name : {"a.jpg", "b-first.jpg"}) {
    EXPECT_TRUE(fs::exists(trashDir() / "files" / name)) << name;
    const std::string info = readText(trashDir() / "info" / (std::string(name) + ".trashinfo"));
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
    EXPECT_NE(info.find("DeletionDate="), std::string::npos);
  }
  const std::string info = readText(trashDir() / "info" / "b-first.jpg.trashinfo");
  EXPECT_NE(info.find("Path=" + items[2]->Path), std::string::npos);

  auto after = results();
  EXPECT_EQ(after["scanned"], 6);  // moved items keep their ids
  ASSERT_EQ(after["groups"].size(), 1u);  // the pair is gone
  const auto& g = after["groups"][0];
  EXPECT_EQ(g["id"], 0);
  EXPECT_EQ(groupMembers(after, 0), (std::vector<int64_t>{3, 4}));
  EXPECT_EQ(g["items"][0]["best"], true);
  EXPECT_EQ(g["items"][1]["best"], false);
  EXPECT_EQ(g["waste"], 3000);

  const int port = testServerPort();
  for (int id : {0, 1, 2}) EXPECT_EQ(get(port, "/img?id=" + std::to_string(id)).status, 404) << id;
  EXPECT_EQ(fd::Json::parse(get(port, "/api/status").body)["groups"], 1);
}

TEST(Delete, AFileGoneFromDiskLeavesItsGroupAndTheOthersStillMove) {
  TempDir t;
  auto items = publishFakeScan(t.path(), fixture());
  fs::remove(items[3]->Path);  // gone from disk since the scan
  auto r = deleteIds(R"({"ids":[3,0]})");
  EXPECT_EQ(r.dump(), R"({"deleted":1,"fails":["b-second.jpg: artık diskte yok"],"freed":1000})");
  auto after = results();
  ASSERT_EQ(after["groups"].size(), 1u);
  EXPECT_EQ(groupMembers(after, 0), (std::vector<int64_t>{2, 4}));
  EXPECT_EQ(after["groups"][0]["waste"], 3000);
}

namespace {

// Sets a file's modification time back to what the scan recorded.
void setModTime(const std::string& path, int64_t ns) {
  const timespec times[2] = {{0, UTIME_OMIT}, {time_t(ns / 1000000000), long(ns % 1000000000)}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

fd::Json deleteWithPaths(const std::vector<fd::ItemRef>& items, const std::vector<size_t>& which) {
  fd::Json ids = fd::Json::array(), paths = fd::Json::array();
  for (size_t i : which) {
    ids.push_back(items[i]->ID);
    paths.push_back(items[i]->Path);
  }
  return deleteIds(fd::Json({{"ids", ids}, {"paths", paths}}).dump());
}

}  // namespace

// Just before a move the file is compared with what the scan saw; only the same file moves.
TEST(Delete, OnlyTheFileTheScanSawIsMoved) {
  struct Case {
    const char* what;
    std::function<void(const fd::Item& copy)> change;
    const char* fails;  // null: moved
    bool stays;         // the member is still listed afterwards
  } cases[] = {
      {"unchanged", [](const fd::Item&) {}, nullptr, false},
      {"rewritten in place, time set back",
       [](const fd::Item& c) {
         { std::ofstream(c.Path, std::ios::binary | std::ios::in) << "another picture"; }
         setModTime(c.Path, c.Mod);
       },
       "copy.jpg: taramadan sonra değişti", true},
      {"replaced by a new file of the same size and time",
       [](const fd::Item& c) {
         writeBytes(c.Path + ".new", std::string(size_t(c.Size), 'y'));
         fs::rename(c.Path + ".new", c.Path);
         setModTime(c.Path, c.Mod);
       },
       "copy.jpg: taramadan sonra değişti", true},
      {"replaced by a folder of the same name",
       [](const fd::Item& c) {
         fs::remove(c.Path);
         writeBytes(fs::path(c.Path) / "other.jpg", "someone else's");
       },
       "copy.jpg: taramadan sonra değişti", true},
      {"replaced by a link to the kept copy",
       [](const fd::Item& c) {
         fs::remove(c.Path);
         fs::create_symlink(fs::path(c.Path).parent_path() / "keep.jpg", c.Path);
       },
       "copy.jpg: taramadan sonra değişti", true},
      {"gone", [](const fd::Item& c) { fs::remove(c.Path); }, "copy.jpg: artık diskte yok", false},
      {"its folder gone from a volume that is still there",
       [](const fd::Item& c) { fs::rename(fs::path(c.Path).parent_path(), fs::path(c.Path).parent_path().string() + "-away"); },
       "copy.jpg: artık diskte yok", false},
      {"another folder of that name in its folder's place",
       [](const fd::Item& c) {
         const fs::path sub = fs::path(c.Path).parent_path();
         fs::rename(sub, sub.string() + "-away");
         fs::create_directories(sub);
         fs::copy_file(sub.string() + "-away/copy.jpg", c.Path);
         setModTime(c.Path, c.Mod);
       },
       "copy.jpg: taramadan sonra değişti", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    auto items = publishFakeScan(t.path(), {{"keep.jpg", 2000, "s"}, {"sub/copy.jpg", 2000, "s"}});
    const fd::Item copy = *items[1];
    c.change(copy);
    const fs::file_status before = fs::symlink_status(copy.Path);
    const auto r = deleteWithPaths(items, {1});
    if (!c.fails) {
      EXPECT_EQ(r.dump(), R"({"deleted":1,"fails":null,"freed":2000})");
      EXPECT_FALSE(fs::exists(fs::symlink_status(copy.Path)));
    } else {
      EXPECT_EQ(r["deleted"], 0);
      EXPECT_EQ(r["freed"], 0);
      EXPECT_EQ(r["fails"], fd::Json::array({c.fails}));
      EXPECT_EQ(fs::symlink_status(copy.Path).type(), before.type());  // left as it was
    }
    EXPECT_TRUE(fs::exists(items[0]->Path));
    EXPECT_EQ(results()["groups"].is_null(), !c.stays) << results();
  }
}

// The copies that stay are looked at on disk too: a group never loses its last copy.
TEST(Delete, TheLastCopyOnDiskIsKeptBack) {
  TempDir t;
  // Group of three, ranked keep, second, third; the best copy is removed, then changed.
  auto items = publishFakeScan(t.path(), {{"keep.jpg", 3000, "s"}, {"second.jpg", 3000, "s"}, {"third.jpg", 3000, "s"}});
  fs::remove(items[0]->Path);
  auto r = deleteWithPaths(items, {2, 1});
  // The gone copy leaves its group without a line: nobody asked to move it.
  EXPECT_EQ(r.dump(), R"({"deleted":1,"fails":["second.jpg: grubun kalan tek kopyası"],"freed":3000})");
  EXPECT_TRUE(fs::exists(items[1]->Path));
  EXPECT_FALSE(fs::exists(items[2]->Path));
  EXPECT_TRUE(results()["groups"].is_null());  // one copy left: no group

  TempDir u;
  items = publishFakeScan(u.path(), {{"keep.jpg", 3000, "s"}, {"second.jpg", 3000, "s"}, {"third.jpg", 3000, "s"}});
  writeBytes(items[0]->Path, "changed outside");
  r = deleteWithPaths(items, {1, 2});
  EXPECT_EQ(r.dump(), R"({"deleted":1,"fails":["second.jpg: grubun kalan tek kopyası"],"freed":3000})");
  EXPECT_TRUE(fs::exists(items[1]->Path));
  EXPECT_FALSE(fs::exists(items[2]->Path));
  EXPECT_EQ(groupMembers(results(), 0), (std::vector<int64_t>{0, 1}));
}

// The page names the paths it showed: an id that names another file now moves nothing.
TEST(Delete, AStalePageMovesNothingItDidNotShow) {
  TempDir first, second;
  auto shown = publishFakeScan(first.path(), {{"k0/photo0.jpg", 1000, "a"}, {"k0/photo0 (1).jpg", 1000, "a"}});
  // Another window scans other folders meanwhile: the same ids now name other files.
  auto now = publishFakeScan(second.path(), {{"k1/photo1.jpg", 1000, "b"}, {"k1/photo1 (1).jpg", 1000, "b"}});
  auto r = deleteWithPaths(shown, {1});
  EXPECT_EQ(r.dump(), R"({"deleted":0,"fails":["photo0 (1).jpg: sonuçlar değişti, yeniden tarayın"],"freed":0})");
  // "paths" that cannot be matched with "ids" move nothing at all.
  for (std::string body : {R"({"ids":[1],"paths":[]})", R"({"ids":[1],"paths":"x"})", R"({"ids":[1],"paths":[7]})",
                           R"({"ids":[1],"paths":null})", R"({"ids":[0,1],"paths":["a"]})"})
    EXPECT_EQ(deleteIds(body).dump(), R"({"deleted":0,"fails":["sonuçlar değişti, yeniden tarayın"],"freed":0})") << body;
  for (const auto& it : now) EXPECT_TRUE(fs::exists(it->Path)) << it->Path;
  for (const auto& it : shown) EXPECT_TRUE(fs::exists(it->Path)) << it->Path;
  // A stale entry is dropped before the refusal that guards a whole group, so the rest of
  // the request, as shown, goes ahead.
  r = deleteIds(fd::Json({{"ids", {0, 1}}, {"paths", {now[0]->Path, shown[1]->Path}}}).dump());
  EXPECT_EQ(r.dump(), R"({"deleted":1,"fails":["photo0 (1).jpg: sonuçlar değişti, yeniden tarayın"],"freed":1000})");
  EXPECT_FALSE(fs::exists(now[0]->Path));
  EXPECT_TRUE(fs::exists(now[1]->Path));
}

// Hard links share their bytes: they count once as waste, and as freed only when all go.
TEST(Delete, HardLinksCountOnce) {
  TempDir t;
  writeBytes(t / "a.jpg", std::string(4000, 'a'));
  fs::create_hard_link(t / "a.jpg", t / "a-link.jpg");
  fs::create_hard_link(t / "a.jpg", t / "a-link2.jpg");
  auto items = publishFakeScan(t.path(), {{"keep.jpg", 4000, "s"}, {"a.jpg", -1, "s"}, {"a-link.jpg", -1, "s"},
                                          {"a-link2.jpg", -1, "s"}, {"z.jpg", 4000, "s"}});
  EXPECT_EQ(results()["groups"][0]["waste"], 8000);  // a.jpg once, z.jpg

  auto r = deleteWithPaths(items, {1, 2});
  EXPECT_EQ(r.dump(), R"({"deleted":2,"fails":null,"freed":0})");  // a-link2.jpg still holds them
  EXPECT_EQ(results()["groups"][0]["waste"], 8000);
  // The second move of a pair of links passes the check although the first changed the
  // file's change time.
  r = deleteWithPaths(items, {3, 4});
  EXPECT_EQ(r.dump(), R"({"deleted":2,"fails":null,"freed":8000})");
  EXPECT_FALSE(fs::exists(t / "a-link2.jpg"));

  // The kept copy's own links are no waste at all.
  TempDir u;
  writeBytes(u / "best.jpg", std::string(4000, 'b'));
  fs::create_hard_link(u / "best.jpg", u / "best-link.jpg");
  items = publishFakeScan(u.path(), {{"best.jpg", -1, "s"}, {"best-link.jpg", -1, "s"}});
  EXPECT_EQ(results()["groups"][0]["waste"], 0);
}

// A drive that is not mounted any more: its files are out of reach, not gone, whether its
// mount point is still there or went with it.
TEST(Delete, AnUnpluggedDriveIsOutOfReach) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  for (const bool mountPointRemoved : {false, true}) {
    SCOPED_TRACE(mountPointRemoved ? "mount point removed" : "mount point left");
    TempDir t;
    Mounted drive("tmpfs", t / "drive", "tmpfs");
    ASSERT_TRUE(drive.ok()) << drive.why();
    auto items = publishFakeScan(t.path(), {{"keep.jpg", 2000, "s"}, {"drive/sub/copy.jpg", 2000, "s"},
                                            {"other.jpg", 2000, "t"}, {"drive/other.jpg", 2000, "t"}});
    drive.unmount();
    if (mountPointRemoved) fs::remove(t / "drive");
    // The copy on the drive cannot be moved; the only copy left on disk of the other pair
    // stays, since the one on the drive cannot be counted on.
    const auto r = deleteWithPaths(items, {1, 2});
    EXPECT_EQ(r.dump(),
              R"({"deleted":0,"fails":["copy.jpg: ulaşılamıyor","other.jpg: grubun kalan tek kopyası"],"freed":0})");
    EXPECT_TRUE(fs::exists(items[2]->Path));
    EXPECT_EQ(results()["groups"].size(), 2u);
  }
}

// One file reached through two paths (a link to its folder) is one copy: it is never moved
// as the copy of itself.
TEST(Delete, OneEntryUnderTwoPathsIsOneCopy) {
  TempDir t;
  writeBytes(t / "real/keep.jpg", std::string(2000, 'k'));
  fs::create_directory_symlink(t / "real", t / "view");
  auto items = publishFakeScan(t.path(), {{"real/keep.jpg", -1, "s"}, {"view/keep.jpg", -1, "s"}});
  EXPECT_EQ(deleteWithPaths(items, {1}).dump(),
            R"({"deleted":0,"fails":["keep.jpg: grubun kalan tek kopyası"],"freed":0})");
  EXPECT_TRUE(fs::exists(t / "real/keep.jpg"));

  // With a real copy beside them, the copy may go; the two names of the kept file may not
  // both be counted as what stays.
  items = publishFakeScan(t.path(), {{"real/keep.jpg", -1, "s"}, {"view/keep.jpg", -1, "s"}, {"copy.jpg", 2000, "s"}});
  EXPECT_EQ(deleteWithPaths(items, {1, 2}).dump(),
            R"({"deleted":1,"fails":["keep.jpg: grubun kalan tek kopyası"],"freed":2000})");
  EXPECT_TRUE(fs::exists(t / "real/keep.jpg"));
  EXPECT_FALSE(fs::exists(t / "copy.jpg"));
}

// A FUSE view of a folder, given as a second root, shows the folder's files under identities
// of its own: each looks like a copy of itself. Moving one through either path would take
// the other with it: the move is put back, and nothing leaves the results.
TEST(Delete, AFuseViewOfAFolderIsNoCopyOfIt) {
  TempDir t;
  writeBytes(t / "Pictures/a.tif", std::string(2000, 'a'));
  writeBytes(t / "Pictures/b.tif", std::string(2001, 'b'));
  writeBytes(t / "Pictures/t.tif", std::string(2002, 't'));
  writeBytes(t / "Pictures/t copy.tif", std::string(2002, 't'));
  FuseView view(t / "Pictures", t / "view");
  if (!view.ok()) GTEST_SKIP() << view.why;
  const std::string pictures = (t / "Pictures").string(), viewed = (t / "view").string();
  ASSERT_EQ(scanToEnd({{"roots", {pictures, viewed}}, {"level", 0}, {"minKB", 0}}), fd::Json({{"ok", "1"}}));
  const fd::Json shown = results();
  std::map<std::string, int64_t> id;
  for (const auto& g : shown["groups"])
    for (const auto& m : g["items"]) id[m["path"]] = m["id"];
  ASSERT_EQ(id.size(), 8u) << shown;
  // a.tif through the view, b.tif itself, and "t copy.tif" both ways: only one true copy.
  const std::vector<std::string> chosen = {viewed + "/a.tif", pictures + "/b.tif", pictures + "/t copy.tif",
                                           viewed + "/t copy.tif"};
  fd::Json ids = fd::Json::array();
  for (const auto& p : chosen) ids.push_back(id.at(p));
  const auto r = deleteIds(fd::Json({{"ids", ids}, {"paths", chosen}}).dump());
  EXPECT_EQ(r.dump(),
            R"({"deleted":1,"fails":["a.tif: başka bir yoldan aynı dosya","b.tif: başka bir yoldan aynı dosya",)"
            R"("t copy.tif: artık diskte yok"],"freed":2002})");
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(t / "Pictures"))
    if (e.is_regular_file()) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"a.tif", "b.tif", "t.tif"}));
  // The pairs of one file through two paths stay as they were; "t copy.tif" left its group.
  const fd::Json after = results();
  ASSERT_EQ(after["groups"].size(), 3u) << after;
  EXPECT_EQ(after["groups"][0]["items"].size(), 2u);
}

// While a deletion moves its files the page is served: the status, the results as they were
// until the deletion publishes, the pictures. A second deletion waits for the first.
TEST(Delete, ThePageIsServedWhileFilesMove) {
  TempDir t;
  auto items = publishFakeScan(t.path(), fixture());
  const int port = testServerPort();
  const std::string before = get(port, "/api/results").body;
  std::promise<void> reached, release;
  const std::shared_future<void> released = release.get_future().share();
  bool first = true;  // the hook runs on one deletion at a time
  fd::setTrashMoveHook([&](fd::TrashMoveStage at) {
    if (at != fd::TrashMoveStage::Checked || !first) return;
    first = false;
    reached.set_value();
    released.wait();
  });
  std::string reply, second;
  std::atomic<bool> secondDone{false};
  std::thread deletion([&] { reply = deleteIds(R"({"ids":[1]})").dump(); });
  reached.get_future().wait();
  EXPECT_EQ(get(port, "/api/status").status, 200);
  EXPECT_EQ(get(port, "/api/results").body, before);
  EXPECT_NE(get(port, "/thumb?id=0").status, 0);
  std::thread other([&] {
    second = deleteIds(R"({"ids":[3]})").dump();
    secondDone = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(secondDone.load());
  release.set_value();
  deletion.join();
  other.join();
  fd::setTrashMoveHook({});
  EXPECT_EQ(reply, R"({"deleted":1,"fails":null,"freed":1000})");
  EXPECT_EQ(second, R"({"deleted":1,"fails":null,"freed":3000})");
  EXPECT_FALSE(fs::exists(items[1]->Path) || fs::exists(items[3]->Path));
}

// Of two deletions of one group sent at once, the one that waited is told why it moved
// nothing when it names the paths it showed; with ids alone it keeps its silence.
TEST(Delete, TheRequestThatLostTheRaceSaysTheResultsChanged) {
  for (const bool withPaths : {true, false}) {
    SCOPED_TRACE(withPaths ? "with paths" : "ids alone");
    TempDir t;
    auto items = publishFakeScan(t.path(), {{"keep.jpg", 2000, "s"}, {"copy.jpg", 2000, "s"}});
    const std::string body = withPaths ? fd::Json({{"ids", {1}}, {"paths", {items[1]->Path}}}).dump() : R"({"ids":[1]})";
    std::string replies[2];
    std::thread first([&] { replies[0] = deleteIds(body).dump(); });
    replies[1] = deleteIds(body).dump();
    first.join();
    std::sort(std::begin(replies), std::end(replies));
    EXPECT_EQ(replies[0], withPaths ? R"({"deleted":0,"fails":["copy.jpg: sonuçlar değişti, yeniden tarayın"],"freed":0})"
                                    : R"({"deleted":0,"fails":null,"freed":0})");
    EXPECT_EQ(replies[1], R"({"deleted":1,"fails":null,"freed":2000})");
  }
}

// Names that are not valid UTF-8 read alike on the page ("x\xfe.jpg" and "x\xff.jpg" both as
// "x\uFFFD.jpg", and so does a file literally named so): while the results hold one, every
// request must name the results it showed, or nothing of it moves.
TEST(Delete, NamesThatAreNotTextMoveOnlyForTheResultsShown) {
  TempDir t;
  auto plain = publishFakeScan(t.path(), {{"a.jpg", 1000, "a"}, {"b.jpg", 1000, "a"}});
  EXPECT_FALSE(results().contains("publication"));  // the reply as it always was

  auto items = publishFakeScan(t.path(), {{"keep.jpg", 1000, "s"}, {"x\xfe.jpg", 1000, "s"}, {"x\xff.jpg", 1000, "s"}});
  const fd::Json shown = results();
  ASSERT_TRUE(shown["publication"].is_number_integer()) << shown;
  const int64_t number = shown["publication"];
  EXPECT_EQ(shown["groups"][0]["items"][1]["path"], shown["groups"][0]["items"][2]["path"]);
  const std::string asShown = fd::asSent(items[2]->Path);
  const auto ask = [&](int64_t id, const std::string& path, std::optional<int64_t> publication) {
    fd::Json body = {{"ids", {id}}, {"paths", {path}}};
    if (publication) body["publication"] = *publication;
    return deleteIds(body.dump()).dump();
  };
  const std::string refused = "{\"deleted\":0,\"fails\":[\"x\uFFFD.jpg: sonuçlar değişti, yeniden tarayın\"],\"freed\":0}";
  EXPECT_EQ(ask(2, asShown, std::nullopt), refused);
  EXPECT_EQ(ask(2, asShown, number + 1), refused);
  // A name that is text in those results needs the number too; ids alone are told as well.
  EXPECT_EQ(ask(0, items[0]->Path, std::nullopt),
            R"({"deleted":0,"fails":["keep.jpg: sonuçlar değişti, yeniden tarayın"],"freed":0})");
  EXPECT_EQ(deleteIds(R"({"ids":[2,7]})").dump(), refused);

  // Another window scans again and a file literally named "x\uFFFD.jpg" has come: it is
  // now id 1, where the first window showed "x\xfe.jpg" under the same text.
  writeBytes(t / "x\uFFFD.jpg", std::string(1000, 'x'));
  items = publishFakeScan(t.path(), {{"keep.jpg", -1, "s"}, {"x\uFFFD.jpg", -1, "s"}, {"x\xfe.jpg", -1, "s"},
                                     {"x\xff.jpg", -1, "s"}});
  EXPECT_NE(results()["publication"], number);
  EXPECT_EQ(ask(1, asShown, number), refused);
  EXPECT_EQ(ask(1, asShown, std::nullopt), refused);
  for (const auto& it : items) EXPECT_TRUE(fs::exists(it->Path)) << it->Path;
  // A page that shows these results moves what it showed.
  EXPECT_EQ(ask(1, asShown, results()["publication"].get<int64_t>()), R"({"deleted":1,"fails":null,"freed":1000})");
  EXPECT_FALSE(fs::exists(items[1]->Path));
  EXPECT_TRUE(fs::exists(items[2]->Path));
  EXPECT_TRUE(fs::exists(items[3]->Path));
}

namespace {

// What the Trash holds: each file's content, and what is not a file by name.
std::multiset<std::string> trashContents() {
  std::multiset<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(trashDir() / "files", ec))
    out.insert(fs::is_regular_file(fs::symlink_status(e.path())) ? readText(e.path())
                                                                  : "not a file: " + e.path().filename().string());
  return out;
}

size_t infoFiles() {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator(trashDir() / "info", ec); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

std::multiset<std::string> added(const std::multiset<std::string>& before, const std::multiset<std::string>& after) {
  std::multiset<std::string> out;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::inserter(out, out.end()));
  return out;
}

// A pair of one photo: keep.jpg, and sub/copy.jpg, which the tests try to move; other.jpg and
// sub-new/copy.jpg are what a swap puts in its place.
struct SwapScene {
  explicit SwapScene(const std::string& tag) {
    const auto padded = [](std::string s) { return s.append(2000 - s.size(), '.'); };
    scanned = padded("scanned " + tag);
    other = padded("other " + tag);
    items = publishFakeScan(t.path(), {{"keep.jpg", 2000, "s"}, {"sub/copy.jpg", 2000, "s"}});
    writeBytes(t / "sub/copy.jpg", scanned);
    setModTime(items[1]->Path, items[1]->Mod);
    items[1]->Identity = fd::statPath(items[1]->Path)->identity;
    writeBytes(t / "other.jpg", other);
    writeBytes(t / "sub-new/copy.jpg", other);
  }
  void swapFile() const { fs::rename(t / "other.jpg", t / "sub/copy.jpg"); }
  void swapFolder() const {
    fs::rename(t / "sub", t / "sub-old");
    fs::rename(t / "sub-new", t / "sub");
  }
  TempDir t;
  std::string scanned, other;
  std::vector<fd::ItemRef> items;
};

}  // namespace

// Whatever takes the file's place between its last check and its move is put back, and the
// move counts as a change; where it cannot be put back, the line says where it is.
TEST(Delete, WhatTookTheFilesPlaceAtTheLastMomentIsPutBack) {
  struct Case {
    const char* what;
    std::function<void(const SwapScene&, fd::TrashMoveStage)> hook;
    const char* fails;
    const char* atCopy;  // what sub/copy.jpg holds afterwards: the scanned file or the other
  } cases[] = {
      {"another file",
       [](const SwapScene& s, fd::TrashMoveStage at) {
         if (at == fd::TrashMoveStage::Checked) s.swapFile();
       },
       "copy.jpg: taramadan sonra değişti", "other"},
      {"a folder",
       [](const SwapScene& s, fd::TrashMoveStage at) {
         if (at != fd::TrashMoveStage::Checked) return;
         fs::rename(s.t / "sub/copy.jpg", s.t / "away.jpg");
         writeBytes(s.t / "sub/copy.jpg/inside.jpg", s.other);
       },
       "copy.jpg: taramadan sonra değişti", nullptr},
      {"its folder",
       [](const SwapScene& s, fd::TrashMoveStage at) {
         if (at == fd::TrashMoveStage::Checked) s.swapFolder();
       },
       "copy.jpg: taramadan sonra değişti", "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SwapScene s(c.what);
    const auto before = trashContents();
    const size_t infosBefore = infoFiles();
    fd::setTrashMoveHook([&](fd::TrashMoveStage at) { c.hook(s, at); });
    const auto r = deleteWithPaths(s.items, {1});
    fd::setTrashMoveHook({});
    EXPECT_EQ(r.dump(), fd::Json({{"deleted", 0}, {"fails", {c.fails}}, {"freed", 0}}).dump());
    EXPECT_TRUE(added(before, trashContents()).empty());
    EXPECT_EQ(infoFiles(), infosBefore);
    if (c.atCopy) EXPECT_EQ(readText(s.t / "sub/copy.jpg"), std::string(c.atCopy) == "other" ? s.other : s.scanned);
    else EXPECT_TRUE(fs::is_directory(s.t / "sub/copy.jpg"));
    // The scanned file is where the user saw it, or in the folder that was there.
    EXPECT_EQ(readText(fs::exists(s.t / "sub-old") ? s.t / "sub-old/copy.jpg"
                       : fs::exists(s.t / "away.jpg") ? s.t / "away.jpg"
                                                      : s.t / "nowhere"),
              std::string(c.what) == "another file" ? "" : s.scanned);
    EXPECT_EQ(groupMembers(results(), 0), (std::vector<int64_t>{0, 1}));
  }

  // Taken again before the other object could go back: it stays in the Trash, restorable.
  SwapScene s("taken again");
  const auto before = trashContents();
  fd::setTrashMoveHook([&](fd::TrashMoveStage at) {
    if (at == fd::TrashMoveStage::Checked) s.swapFile();
    else writeBytes(s.t / "sub/copy.jpg", "a third file");
  });
  const auto r = deleteWithPaths(s.items, {1});
  fd::setTrashMoveHook({});
  ASSERT_EQ(r["fails"].size(), 1u);
  const std::string line = r["fails"][0];
  const std::string lead = "copy.jpg: taramadan sonra değişti; yerine geri konamadı: ";
  ASSERT_EQ(line.rfind(lead, 0), 0u) << line;
  const fs::path place = line.substr(lead.size());
  EXPECT_EQ(place.parent_path(), trashDir() / "files");
  EXPECT_EQ(readText(place), s.other);
  EXPECT_TRUE(fs::exists(trashDir() / "info" / (place.filename().string() + ".trashinfo")));
  EXPECT_EQ(added(before, trashContents()), std::multiset<std::string>{s.other});
  EXPECT_EQ(r["deleted"], 0);
  EXPECT_EQ(r["freed"], 0);
}

// Another process swaps the file, or its folder, while deletions run, right after the
// information file appears or after a short varying delay: only scanned files ever reach the
// Trash, each with its information file, and every reply says what happened.
TEST(Delete, SwapsByAnotherProcessNeverMoveAnythingElse) {
  int moved = 0, refused = 0;
  for (int round = 0; round < 80; ++round) {
    const bool folder = round % 2 == 1, onInfo = round % 4 < 2;
    SCOPED_TRACE(std::to_string(round) + (folder ? " folder" : " file") + (onInfo ? " on info" : " delayed"));
    SwapScene s(std::to_string(round));
    const std::string info = (trashDir() / "info").string();
    fs::create_directories(info);
    const std::string sub = (s.t / "sub").string(), subOld = (s.t / "sub-old").string(),
                      subNew = (s.t / "sub-new").string(), other = (s.t / "other.jpg").string(),
                      copy = (s.t / "sub/copy.jpg").string();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t swapper = fork();
    if (swapper == 0) {
      const int watch = inotify_init1(IN_CLOEXEC);
      if (onInfo) inotify_add_watch(watch, info.c_str(), IN_CREATE);
      (void)!write(ready[1], "r", 1);
      if (onInfo) {
        pollfd p{watch, POLLIN, 0};
        poll(&p, 1, 2000);
      } else {
        usleep(useconds_t((round * 997) % 12000));
      }
      if (folder) {
        rename(sub.c_str(), subOld.c_str());
        rename(subNew.c_str(), sub.c_str());
      } else {
        rename(other.c_str(), copy.c_str());
      }
      _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    close(ready[1]);
    const auto before = trashContents();
    const auto r = deleteWithPaths(s.items, {1});
    int status = 0;
    waitpid(swapper, &status, 0);
    const auto arrived = added(before, trashContents());
    if (r["deleted"] == 1) {
      ++moved;
      EXPECT_EQ(r.dump(), R"({"deleted":1,"fails":null,"freed":2000})");
      EXPECT_EQ(arrived, std::multiset<std::string>{s.scanned});
    } else {
      ++refused;
      EXPECT_EQ(r.dump(), R"({"deleted":0,"fails":["copy.jpg: taramadan sonra değişti"],"freed":0})");
      EXPECT_TRUE(arrived.empty());
    }
    EXPECT_EQ(infoFiles(), trashContents().size());
  }
  std::cout << "moved " << moved << ", refused as changed " << refused << "\n";
}

// Moving selected copies to the Trash, the refusals that protect the last copy, and the
// pruning of the results.
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "scan/state.h"
#include "server/json_out.h"
#include "support/http.h"
#include "support/results.h"
#include "support/tempdir.h"
#include "support/test_server.h"

using namespace fdtest;
namespace fs = std::filesystem;

namespace {

fs::path trashDir() { return fs::path(std::getenv("XDG_DATA_HOME")) / "Trash"; }

fd::Json deleteIds(const std::string& body) {
  auto r = post(testServerPort(), "/api/delete", body);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
  return fd::Json::parse(r.body);
}

fd::Json results() { return fd::Json::parse(get(testServerPort(), "/api/results").body); }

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
      {"its folder gone (an unplugged drive)",
       [](const fd::Item& c) { fs::rename(fs::path(c.Path).parent_path(), fs::path(c.Path).parent_path().string() + "-away"); },
       "copy.jpg: ulaşılamıyor", true},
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

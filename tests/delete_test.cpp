// Moving selected copies to the Trash, the refusals that protect the last copy, and the
// pruning of the results.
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

TEST(Delete, AFailedMoveKeepsItsMemberAndTheOthersStillMove) {
  TempDir t;
  auto items = publishFakeScan(t.path(), fixture());
  fs::remove(items[3]->Path);  // gone from disk since the scan
  auto r = deleteIds(R"({"ids":[3,0]})");
  EXPECT_EQ(r["deleted"], 1);
  EXPECT_EQ(r["freed"], 1000);
  ASSERT_EQ(r["fails"].size(), 1u);
  EXPECT_EQ(r["fails"][0], "b-second.jpg: Geri Dönüşüm Kutusuna taşınamadı (kod 1)");
  auto after = results();
  ASSERT_EQ(after["groups"].size(), 1u);
  EXPECT_EQ(groupMembers(after, 0), (std::vector<int64_t>{2, 3, 4}));
}

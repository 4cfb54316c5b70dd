// Folders the user keeps: what their walk reaches is protected, wherever else it is reached
// from, and never moves.
#include <gtest/gtest.h>

#include <algorithm>

#include "scan/state.h"
#include "support/api.h"
#include "support/mounts.h"
#include "support/tempdir.h"

using namespace fdtest;
namespace fs = std::filesystem;

namespace {

fd::Json scanBody(const std::vector<std::string>& roots, const std::vector<std::string>& keep) {
  fd::Json body = {{"roots", roots}, {"level", 0}, {"minKB", 0}};
  if (!keep.empty()) body["keep"] = keep;
  return body;
}

// Each member of each group as "name" or "name (kept)".
std::vector<std::vector<std::string>> members(const fd::Json& results) {
  std::vector<std::vector<std::string>> out;
  if (results["groups"].is_null()) return out;
  for (const auto& g : results["groups"]) {
    out.emplace_back();
    for (const auto& m : g["items"]) {
      EXPECT_TRUE(!m.contains("protected") || m["protected"] == true) << m;
      out.back().push_back(m["path"].get<std::string>() + (m.contains("protected") ? " (kept)" : ""));
    }
  }
  return out;
}

}  // namespace

TEST(Keep, OnlyRootsCanBeKept) {
  TempDir t;
  fs::create_directories(t / "a");
  const std::string a = (t / "a").string();
  const struct {
    std::vector<std::string> roots, keep;
    std::string refusal;
  } cases[] = {
      {{a}, {a + "/"}, "Bu klasör korunamaz: " + a + "/"},  // the same folder, but not the same text
      {{a}, {"/elsewhere"}, "Bu klasör korunamaz: /elsewhere"},
      {{a, "ALL"}, {"ALL"}, "Bu klasör korunamaz: ALL"},
      {{a}, {""}, "Bu klasör korunamaz: "},
  };
  for (const auto& c : cases) EXPECT_EQ(apiPost("/api/scan", scanBody(c.roots, c.keep).dump()), fd::Json({{"error", c.refusal}}));
  // A keep that is not a list is refused, never read as nothing kept.
  const std::pair<fd::Json, std::string> notLists[] = {
      {a, "Bu klasör korunamaz: " + a}, {nullptr, "Bu klasör korunamaz: null"},
      {{{"path", a}}, "Bu klasör korunamaz: {…}"}, {7, "Bu klasör korunamaz: 7"}, {true, "Bu klasör korunamaz: true"}};
  for (const auto& [keep, refusal] : notLists) {
    fd::Json body = scanBody({a}, {});
    body["keep"] = keep;
    EXPECT_EQ(apiPost("/api/scan", body.dump()), fd::Json({{"error", refusal}})) << body;
  }
  // Compared after the same trimming as the roots.
  EXPECT_EQ(scanToEnd(scanBody({" " + a}, {a + "\u00A0"})), fd::Json({{"ok", "1"}}));
}

// The archive is kept; downloads are cleaned against it. The archive's files are protected
// whether its own walk finds them first or finds them again (through a link to it, given as a
// root before it).
TEST(Keep, WhatTheKeptWalkReachesIsProtected) {
  TempDir t;
  const std::string same(30000, 'a'), other(30001, 'b'), both(30002, 'c');
  writeBytes(t / "archive/a.tif", same);
  writeBytes(t / "archive/old/a.tif", same);  // kept twice: no group is left of them
  writeBytes(t / "archive/c.tif", both);
  writeBytes(t / "downloads/c.tif", both);
  writeBytes(t / "downloads/c (1).tif", both);
  writeBytes(t / "downloads/b.tif", other);
  writeBytes(t / "downloads/b copy.tif", other);
  fs::create_directory_symlink(t / "archive", t / "view");
  const std::string archive = (t / "archive").string(), downloads = (t / "downloads").string();

  const std::vector<std::vector<std::string>> want = {
      {archive + "/c.tif (kept)", downloads + "/c.tif", downloads + "/c (1).tif"},
      {downloads + "/b.tif", downloads + "/b copy.tif"},
  };
  ASSERT_EQ(scanToEnd(scanBody({archive, downloads}, {archive})), fd::Json({{"ok", "1"}}));
  const fd::Json kept = apiResults();
  EXPECT_EQ(members(kept), want);
  EXPECT_EQ(kept["groups"][0]["waste"], 2 * 30002);
  // Reached first through the link: the path of that discovery, still kept.
  const std::string view = (t / "view").string();
  ASSERT_EQ(scanToEnd(scanBody({view, downloads, archive}, {archive})), fd::Json({{"ok", "1"}}));
  EXPECT_EQ(members(apiResults()),
            (std::vector<std::vector<std::string>>{{view + "/c.tif (kept)", downloads + "/c.tif", downloads + "/c (1).tif"},
                                                   {downloads + "/b.tif", downloads + "/b copy.tif"}}));

  // Without a kept folder the results are those of before, byte for byte.
  ASSERT_EQ(scanToEnd(scanBody({archive, downloads}, {})), fd::Json({{"ok", "1"}}));
  const std::string plain = apiResults().dump();
  EXPECT_EQ(plain.find("protected"), std::string::npos);
  EXPECT_EQ(members(apiResults()).size(), 3u);

  // A folder inside the kept one that its walk skips (AppData), given as a root of its own,
  // before or after it, directly or through a link to it: kept whole.
  writeBytes(t / "archive/AppData/d.tif", std::string(30003, 'd'));
  writeBytes(t / "downloads/d.tif", std::string(30003, 'd'));
  fs::create_directory_symlink(t / "archive/AppData", t / "appdata");
  const std::string inside = archive + "/AppData", link = (t / "appdata").string();
  const std::vector<std::string> roots[] = {{inside, archive, downloads}, {archive, downloads, inside},
                                            {link, archive, downloads}};
  for (const auto& r : roots) {
    ASSERT_EQ(scanToEnd(scanBody(r, {archive})), fd::Json({{"ok", "1"}}));
    const auto groups = members(apiResults());
    const std::vector<std::string> kept = {r[0] == link ? link + "/d.tif (kept)" : inside + "/d.tif (kept)",
                                           downloads + "/d.tif"};
    EXPECT_NE(std::find(groups.begin(), groups.end(), kept), groups.end()) << r[0];
  }
}

// A FUSE view of the kept folder shows its files under other identities: they are not kept,
// but taking them would take the kept files, so none of them moves.
TEST(Keep, AFuseViewOfTheKeptFolderTakesNothingFromIt) {
  TempDir t;
  writeBytes(t / "archive/a.tif", std::string(30000, 'a'));
  writeBytes(t / "archive/b.tif", std::string(30001, 'b'));
  FuseView view(t / "archive", t / "view");
  if (!view.ok()) GTEST_SKIP() << view.why;
  const std::string archive = (t / "archive").string(), viewed = (t / "view").string();
  ASSERT_EQ(scanToEnd(scanBody({viewed, archive}, {archive})), fd::Json({{"ok", "1"}}));
  const fd::Json shown = apiResults();
  ASSERT_EQ(members(shown), (std::vector<std::vector<std::string>>{{archive + "/b.tif (kept)", viewed + "/b.tif"},
                                                                   {archive + "/a.tif (kept)", viewed + "/a.tif"}}));
  fd::Json ids = fd::Json::array(), paths = fd::Json::array();
  for (const auto& g : shown["groups"]) {
    ids.push_back(g["items"][1]["id"]);
    paths.push_back(g["items"][1]["path"]);
  }
  const fd::Json r = apiPost("/api/delete", fd::Json({{"ids", ids}, {"paths", paths}}).dump());
  EXPECT_EQ(r.dump(),
            R"({"deleted":0,"fails":["b.tif: başka bir yoldan aynı dosya","a.tif: başka bir yoldan aynı dosya"],"freed":0})");
  EXPECT_EQ(readText(t / "archive/a.tif"), std::string(30000, 'a'));
  EXPECT_EQ(readText(t / "archive/b.tif"), std::string(30001, 'b'));
  EXPECT_EQ(apiResults(), shown);  // nothing pruned
}

// The server never moves what the user keeps, whatever the request says; a kept member counts
// as a copy that stays.
TEST(Keep, AKeptMemberNeverMoves) {
  TempDir t;
  writeBytes(t / "archive/a.tif", std::string(30000, 'a'));
  writeBytes(t / "archive/old/a.tif", std::string(30000, 'a'));
  writeBytes(t / "downloads/a.tif", std::string(30000, 'a'));
  const std::string archive = (t / "archive").string(), downloads = (t / "downloads").string();
  ASSERT_EQ(scanToEnd(scanBody({archive, downloads}, {archive})), fd::Json({{"ok", "1"}}));
  const fd::Json shown = apiResults();
  fd::Json ids = fd::Json::array(), paths = fd::Json::array();
  for (const auto& m : shown["groups"][0]["items"]) {
    ids.push_back(m["id"]);
    paths.push_back(m["path"]);
  }
  const fd::Json r = apiPost("/api/delete", fd::Json({{"ids", ids}, {"paths", paths}}).dump());
  EXPECT_EQ(r.dump(), R"({"deleted":1,"fails":["a.tif: korunan klasörde","a.tif: korunan klasörde"],"freed":30000})");
  EXPECT_TRUE(fs::exists(t / "archive/a.tif"));
  EXPECT_TRUE(fs::exists(t / "archive/old/a.tif"));
  EXPECT_FALSE(fs::exists(t / "downloads/a.tif"));
  // What is left is kept copies only: no group, as at publication.
  EXPECT_TRUE(apiResults()["groups"].is_null());
  // Taken back, the group is there again as it was.
  EXPECT_EQ(apiPost("/api/undo", "{}")["restored"], 1);
  EXPECT_EQ(apiResults(), shown);
}

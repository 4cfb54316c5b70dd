// Well-known folders, the folder dialog's fallbacks, showing a file and the web page.
#include <thread>

#include <gtest/gtest.h>

#include "server/json_out.h"
#include "support/env.h"
#include "support/http.h"
#include "support/process.h"
#include "support/results.h"
#include "support/tempdir.h"
#include "support/test_server.h"

using namespace fdtest;
namespace fs = std::filesystem;

namespace {

// Polls every 20 ms, so the default 3000 ms allows 150 tries, and returns as soon as the file
// holds any text; after the last try it returns whatever is there, which may be empty.
std::string waitForText(const fs::path& p, int ms = 3000) {
  for (int i = 0; i < ms / 20; ++i) {
    std::string s = readText(p);
    if (!s.empty()) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return readText(p);
}

}  // namespace

TEST(Desktop, PlacesListsExistingWellKnownFolders) {
  TempDir home;
  for (const char* d : {"Pictures", "Desktop", "Documents"}) fs::create_directories(home / d);
  // A plain file named like a well-known folder must not be listed, so only the three folders
  // count.
  std::ofstream(home / "OneDrive") << "a file, not a folder";
  ScopedEnv h("HOME", home.str());
  auto r = get(testServerPort(), "/api/places");
  auto j = fd::Json::parse(r.body);
  EXPECT_EQ(r.body.find("{\"drives\":"), 0u);  // keys in byte order
  ASSERT_EQ(j["places"].size(), 3u);
  EXPECT_EQ(j["places"][0].dump(), "{\"Name\":\"Resimler\",\"Path\":\"" + home.str() + "/Pictures\"}");
  EXPECT_EQ(j["places"][1]["Name"], "Masaüstü");
  EXPECT_EQ(j["places"][2]["Name"], "Belgeler");

  // A home with none of the folders must give null for places, not an empty array.
  TempDir empty;
  ScopedEnv h2("HOME", empty.str());
  EXPECT_TRUE(fd::Json::parse(get(testServerPort(), "/api/places").body)["places"].is_null());
}

TEST(Desktop, FolderDialogFallsBackFromZenityToKdialog) {
  TempDir t;
  const fs::path rec = t / "ran.txt";
  struct Case {
    const char* what;
    bool zenity, kdialog;
    int zenityCode;
    std::string want;
  } cases[] = {
      {"zenity chooses", true, true, 0, "/photos/2024"},
      {"zenity cancelled: no second dialog", true, true, 1, ""},
      {"kdialog when zenity is missing", false, true, 0, "/from/kdialog"},
      {"no dialog program at all", false, false, 0, ""},
  };
  for (const auto& c : cases) {
    // Each case gets its own bin folder (the third case gets bin-2), so fakes from an earlier case
    // cannot be found on PATH.
    const fs::path bin = t / ("bin-" + std::to_string(&c - cases));
    fs::create_directories(bin);
    // Exit code 1 stands for a cancelled dialog: kdialog must not be tried then, and the path
    // comes back empty.
    if (c.zenity) fakeProgram(bin.string(), "zenity", rec.string(), "/photos/2024\n", c.zenityCode);
    if (c.kdialog) fakeProgram(bin.string(), "kdialog", rec.string(), "/from/kdialog\n");
    // PATH holds only this case's folder, so no real dialog program can answer.
    ScopedEnv path("PATH", bin.string());
    auto r = fd::Json::parse(post(testServerPort(), "/api/pickfolder").body);
    EXPECT_EQ(r.dump(), fd::Json({{"path", c.want}}).dump()) << c.what;
  }
  // The record file gathers the calls of every case; this checks the arguments zenity was given.
  EXPECT_NE(readText(rec).find("zenity --file-selection --directory --title=Fendrilo – Klasör seç / Select folder"),
            std::string::npos);
}

TEST(Desktop, RevealOpensTheFolderOfAGroupedFileOnly) {
  TempDir t;
  auto items = publishFakeScan(t.path(), {{"x/a.tif", 10, "s"}, {"y/b.tif", 10, "s"}, {"c.tif", 10, ""}});
  const fs::path rec = t / "opened.txt";
  fakeProgram((t / "bin").string(), "xdg-open", rec.string());
  ScopedEnv path("PATH", (t / "bin").string());
  const int port = testServerPort();
  // Item 2 has an empty group field, and -1 and 77 match no item; each is still answered with ok.
  for (std::string body : {R"({"ID":2})", R"({"ID":-1})", R"({"ID":77})"})
    EXPECT_EQ(post(port, "/api/reveal", body).body, "ok");
  // The program starts asynchronously, so an empty record means something only after a wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(readText(rec), "");  // nothing named a grouped file: nothing started
  EXPECT_EQ(post(port, "/api/reveal", R"({"id":1})").body, "ok");
  // The folder holding the file is opened, not the file itself.
  EXPECT_EQ(waitForText(rec), "xdg-open " + (t / "y").string() + "\n");
  // The record is removed so the next wait cannot see the earlier line.
  fs::remove(rec);
  EXPECT_EQ(post(port, "/api/reveal", "garbage").body, "ok");  // reads as id 0
  EXPECT_EQ(waitForText(rec), "xdg-open " + (t / "x").string() + "\n");
}

TEST(Desktop, WebOpensTheMakersPage) {
  TempDir t;
  const fs::path rec = t / "opened.txt";
  fakeProgram((t / "bin").string(), "xdg-open", rec.string());
  ScopedEnv path("PATH", (t / "bin").string());
  EXPECT_EQ(post(testServerPort(), "/api/web").body, "ok");
  EXPECT_EQ(waitForText(rec), std::string("xdg-open ") + FD_WEB_URL + "\n");
}

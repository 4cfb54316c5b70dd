// Whole scans through the HTTP API: start, watch, cancel, results.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "scan/state.h"
#include "scan/walk.h"
#include "server/handlers.h"
#include "server/json_out.h"
#include "support/api.h"
#include "support/http.h"
#include "support/image_files.h"
#include "support/tempdir.h"
#include "support/test_server.h"

using namespace fdtest;
namespace fs = std::filesystem;

namespace {

fd::Json startScan(const std::string& body) { return apiPost("/api/scan", body); }
fd::Json status() { return apiStatus(); }
fd::Json results() { return apiResults(); }
fd::Json waitForEnd() { return waitForScanEnd(); }

std::string scanBody(const fs::path& root, int level, int minKB = 0) {
  return fd::Json({{"roots", {root.string()}}, {"level", level}, {"minKB", minKB}}).dump();
}

std::vector<std::string> names(const fd::Json& group) {
  std::vector<std::string> v;
  for (const auto& m : group["items"]) v.push_back(m["name"]);
  return v;
}

// a.jpg and its byte copy, a smaller PNG of the same picture, a different picture, and two
// identical files that are compared by content only.
void makeLibrary(const TempDir& t) {
  writeBytes(t / "lib/a.jpg", makeJpeg(patternImage(800, 600, 1)));
  fs::create_directories(t / "lib/sub");
  fs::copy_file(t / "lib/a.jpg", t / "lib/sub/a - Copy.jpg");
  writeBytes(t / "lib/small.png", makePng(400, 300, patternImage(400, 300, 1).px, {}));
  writeBytes(t / "lib/other.jpg", makeJpeg(patternImage(800, 600, 7)));
  writeBytes(t / "lib/x.tif", std::string(30000, 't'));
  writeBytes(t / "lib/deeper/y.TIF", std::string(30000, 't'));
  writeBytes(t / "lib/notes.txt", std::string(30000, 't'));
}

}  // namespace

TEST(Scan, RefusalsLeaveTheStateAlone) {
  waitForEnd();
  const auto before = status();
  for (std::string body : {R"({"roots":[],"level":2,"minKB":20})", "{}", "not json",
                           R"({"roots":["  ", ""],"level":1})", R"({"roots":"/tmp"})",
                           R"({"roots":["\u00a0", "\u3000 "],"level":1})"}) {
    EXPECT_EQ(startScan(body).dump(), R"({"error":"Önce en az bir klasör seç"})") << body;
  }
  EXPECT_EQ(status(), before);
}

TEST(Scan, FindsIdenticalAndSimilarPhotos) {
  TempDir t;
  makeLibrary(t);
  EXPECT_EQ(post(testServerPort(), "/api/cancel").body, "ok");  // cleared by the next scan
  EXPECT_EQ(startScan(scanBody(t / "lib", 2)).dump(), R"({"ok":"1"})");
  auto s = waitForEnd();
  EXPECT_EQ(s["phase"], "Tamamlandı");
  EXPECT_EQ(s["total"], 6);
  EXPECT_EQ(s["done"], 6);
  EXPECT_EQ(s["groups"], 2);

  auto r = results();
  EXPECT_EQ(r["scanned"], 6);
  ASSERT_EQ(r["groups"].size(), 2u);
  const auto& photo = r["groups"][0]["kind"] == "benzer" ? r["groups"][0] : r["groups"][1];
  const auto& tifs = r["groups"][0]["kind"] == "benzer" ? r["groups"][1] : r["groups"][0];
  EXPECT_GE(r["groups"][0]["waste"].get<int64_t>(), r["groups"][1]["waste"].get<int64_t>());
  EXPECT_EQ(names(photo), (std::vector<std::string>{"a.jpg", "a - Copy.jpg", "small.png"}));
  EXPECT_EQ(photo["items"][0]["best"], true);
  EXPECT_EQ(photo["items"][0]["w"], 800);
  EXPECT_EQ(photo["items"][2]["h"], 300);
  EXPECT_EQ(photo["items"][1]["match"], 100);
  EXPECT_GE(photo["items"][2]["match"].get<int>(), 91);  // within level 2's tolerance
  EXPECT_EQ(photo["items"][1]["dir"], (t / "lib/sub").string());
  EXPECT_EQ(tifs["kind"], "aynı");
  EXPECT_EQ(names(tifs), (std::vector<std::string>{"x.tif", "y.TIF"}));  // shorter path first
  EXPECT_EQ(tifs["items"][0]["w"], 0);
  EXPECT_EQ(tifs["waste"], 30000);
  // Group ids follow the order of the list.
  EXPECT_EQ(r["groups"][0]["id"], 0);
  EXPECT_EQ(r["groups"][1]["id"], 1);

  // Exact copies only: the rescaled PNG no longer joins.
  startScan(scanBody(t / "lib", 0));
  waitForEnd();
  r = results();
  ASSERT_EQ(r["groups"].size(), 2u);
  for (const auto& g : r["groups"]) EXPECT_EQ(g["kind"], "aynı");
  const size_t jpg = r["groups"][0]["items"][0]["name"] == "a.jpg" ? 0 : 1;
  EXPECT_EQ(names(r["groups"][jpg]), (std::vector<std::string>{"a.jpg", "a - Copy.jpg"}));
  EXPECT_EQ(names(r["groups"][1 - jpg]), (std::vector<std::string>{"x.tif", "y.TIF"}));
  EXPECT_EQ(r["groups"][jpg]["items"][0]["w"], 800);  // probed even without the hash
  EXPECT_GE(r["groups"][0]["waste"].get<int64_t>(), r["groups"][1]["waste"].get<int64_t>());

  // A level sent as text, or out of range, means exact copies only.
  for (std::string level : {"\"2\"", "4", "-1", "2.0"}) {
    startScan(R"({"ROOTS":[")" + (t / "lib").string() + R"("],"Level":)" + level + "}");
    waitForEnd();
    EXPECT_EQ(results()["groups"].size(), 2u) << level;
  }
}

TEST(Scan, NoDuplicatesMeansNullGroupsButAllFilesCounted) {
  TempDir t;
  writeBytes(t / "one.jpg", makeJpeg(patternImage(300, 200, 1)));
  writeBytes(t / "two.jpg", makeJpeg(patternImage(300, 200, 9)));
  startScan(scanBody(t.path(), 3));
  waitForEnd();
  EXPECT_EQ(get(testServerPort(), "/api/results").body, "{\"groups\":null,\"scanned\":2}\n");
}

// The reply is written group by group: its text is that of the one document, escapes and
// replaced bytes included.
TEST(Scan, ResultsReplyIsTheOneDocumentOfEveryGroup) {
  TempDir t;
  const std::vector<std::string> names = {"<a&b>.tif", "line\u2028sep.tif", std::string("bad\xff.tif"), "plain.tif"};
  for (size_t i = 0; i < names.size(); ++i)
    for (const char* copy : {"", "copy of "})
      writeBytes(t / (std::string(copy) + names[i]), std::string(30000 + i, char('a' + i)));
  startScan(scanBody(t.path(), 0));
  waitForEnd();
  fd::Json groups = fd::Json::array();
  int64_t scanned = 0, publication = 0;
  {
    std::lock_guard lock(fd::stateMu);
    for (const auto& g : fd::allGroups) groups.push_back(fd::toJson(*g));
    scanned = int64_t(fd::allItems.size());
    publication = fd::resultsPublication;
  }
  ASSERT_EQ(groups.size(), names.size());
  // A name that is not valid UTF-8 brings the number of these results along.
  EXPECT_EQ(get(testServerPort(), "/api/results").body,
            fd::encodeJson(fd::mapObject({{"groups", groups}, {"publication", publication}, {"scanned", scanned}})));
}

TEST(Scan, CancelDuringTheWalkPublishesNothing) {
  TempDir t;
  // Enough entries that the walk takes a while; all too small to be collected.
  for (int d = 0; d < 20; ++d)
    for (int f = 0; f < 100; ++f) writeBytes(t / std::to_string(d) / (std::to_string(f) + ".jpg"), "");
  // A cancel sent right after the scan was accepted is never lost, however soon it comes.
  for (int i = 0; i < 30; ++i) {
    fd::Request req;
    req.body = scanBody(t.path(), 1, 20);
    fd::Reply res;
    fd::handleScan(req, res);
    fd::cancelFlag = 1;
    ASSERT_EQ(res.body, "{\"ok\":\"1\"}\n");
    EXPECT_EQ(waitForEnd()["phase"], "İptal edildi") << "try " << i;
  }
  startScan(scanBody(t.path(), 1, 20));
  post(testServerPort(), "/api/cancel");
  const auto s = waitForEnd();
  EXPECT_EQ(s["phase"], "İptal edildi");
  EXPECT_EQ(s["total"], 0);
  EXPECT_EQ(get(testServerPort(), "/api/results").body, "{\"groups\":null,\"scanned\":0}\n");
}

// Only full paths of folders that exist and can be read are scanned.
TEST(Scan, RootsMustBeReadableFolders) {
  TempDir t;
  writeBytes(t / "photos/a.jpg", "x");
  fs::create_directory_symlink(t / "photos", t / "link");
  fs::create_directories(t / "locked");
  waitForEnd();
  const auto before = status();
  const std::string missing = (t / "nope").string(), file = (t / "photos/a.jpg").string();
  struct Case {
    std::string root;
    std::string refusal;
  } cases[] = {
      {"photos", "Klasör yolu tam değil: photos"},
      {"./photos", "Klasör yolu tam değil: ./photos"},
      {"  " + missing + " ", "Klasör bulunamadı: " + missing},
      {file, "Bu bir klasör değil: " + file},
  };
  for (const auto& c : cases) {
    // Named whichever of the roots it is.
    const std::string body = fd::Json({{"roots", {(t / "photos").string(), c.root}}}).dump();
    EXPECT_EQ(startScan(body), fd::Json({{"error", c.refusal}})) << c.root;
  }
  EXPECT_EQ(status(), before);

  // A folder that cannot be listed; root can list any, so ask as somebody else, who can
  // reach it.
  fs::permissions(t / "locked", fs::perms::none);
  fs::permissions(t.path(), fs::perms::others_exec, fs::perm_options::add);
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    _exit(fd::rootRefusal({(t / "locked").string()}) == "Klasör okunamıyor: " + (t / "locked").string() ? 0 : 1);
  }
  int code = -1;
  waitpid(pid, &code, 0);
  EXPECT_EQ(code, 0);

  // A link to a folder is a folder.
  EXPECT_EQ(startScan(scanBody(t / "link", 0)).dump(), R"({"ok":"1"})");
  EXPECT_EQ(waitForEnd()["phase"], "Tamamlandı");
}

TEST(Scan, CancelDuringTheAnalysisCountsEveryFileAsDone) {
  TempDir t;
  writeBytes(t / "src.jpg", makeJpeg(patternImage(1600, 1200, 3)));
  fs::create_directories(t / "many");
  for (int i = 0; i < 300; ++i) fs::copy_file(t / "src.jpg", t / "many" / (std::to_string(i) + ".jpg"));
  startScan(scanBody(t / "many", 2));
  // A second scan is refused while this one runs, and leaves it alone.
  EXPECT_EQ(startScan("{}").dump(), R"({"error":"Tarama zaten sürüyor"})");
  for (auto st = status(); st["running"].get<bool>() && st["phase"] != "Fotoğraflar inceleniyor";
       st = status())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  post(testServerPort(), "/api/cancel");
  auto s = waitForEnd();
  EXPECT_EQ(s["phase"], "İptal edildi");
  EXPECT_EQ(s["total"], 300);
  EXPECT_EQ(s["done"], 300);
  EXPECT_EQ(results()["scanned"], 0);
}

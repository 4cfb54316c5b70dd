// The real fendrilo.exe: its resources, and one session over HTTP from start to quit.
#include <windows.h>

#include <shellapi.h>

#include <map>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/utf16_windows.h"
#include "support/hostile_requests.h"
#include "support/http.h"
#include "support/idle_connections.h"
#include "support/image_files.h"
#include "support/windows_files.h"

using fd::toUtf16;
using Json = nlohmann::json;

namespace {

std::string exePath() { return fdwin::programFolder() + "\\fendrilo.exe"; }

// The running program, with its standard output on a pipe.
class Fendrilo {
 public:
  Fendrilo() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write = nullptr;
    CreatePipe(&out_, &write, &inherit, 0);
    SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write;
    si.hStdError = write;
    std::wstring line = L"\"" + toUtf16(exePath()) + L"\"";
    PROCESS_INFORMATION pi{};
    started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(write);  // the pipe ends with the program
    if (started_) {
      CloseHandle(pi.hThread);
      process_ = pi.hProcess;
    }
  }
  ~Fendrilo() {
    if (process_) {
      TerminateProcess(process_, 1);
      CloseHandle(process_);
    }
    CloseHandle(out_);
  }
  bool started() const { return started_; }

  // The first line of standard output; empty when the program ends without one.
  std::string firstLine() {
    std::string line;
    char c;
    DWORD n = 0;
    while (ReadFile(out_, &c, 1, &n, nullptr) && n == 1 && c != '\n') line += c;
    return line;
  }

  // The exit code once the program has ended, or -1 when it is still running after `ms`.
  int waitExit(DWORD ms) {
    if (WaitForSingleObject(process_, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return int(code);
  }

 private:
  HANDLE out_ = nullptr;
  HANDLE process_ = nullptr;
  bool started_ = false;
};


// Puts a stand-in for Edge where the program looks first, so that no real browser starts.
void standInBrowser(const fdwin::TempFolder& dir, fdwin::Environment& env) {
  fdwin::writeFile(dir.path("pf86\\Microsoft\\Edge\\Application\\msedge.exe"),
                   fdwin::readFile(fdwin::programFolder() + "\\record_args.exe"));
  std::filesystem::create_directory(fdwin::pathOf(dir.path("record")));
  env.set(L"ProgramFiles(x86)", dir.path("pf86"));
  env.set(L"FENDRILO_TEST_RECORD", dir.path("record"));
}

int64_t itemsInRecycleBin() {
  SHQUERYRBINFO info{};
  info.cbSize = sizeof info;
  return SUCCEEDED(SHQueryRecycleBinW(L"C:\\", &info)) ? info.i64NumItems : -1;
}

}  // namespace

TEST(FendriloExe, OneSessionFromStartToQuit) {
  fdwin::TempFolder dir;
  // The photo and a byte-identical copy; the app window goes to a stand-in for Edge.
  const std::string photo = fdtest::makeJpeg(fdtest::patternImage(640, 480, 7), {.quality = 95});
  ASSERT_GT(photo.size(), 20u * 1024);
  const std::string original = dir.path("Fotoğraflar\\Fotoğraf ğüşiöç.jpg");
  const std::string copy = dir.path("Fotoğraflar\\Kopya\\Fotoğraf ğüşiöç.jpg");
  fdwin::writeFile(original, photo);
  fdwin::writeFile(copy, photo);
  fdwin::Environment env;
  standInBrowser(dir, env);

  Fendrilo app;
  ASSERT_TRUE(app.started());
  const std::string line = app.firstLine();
  int port = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "Fendrilo: http://127.0.0.1:%d/", &port), 1) << line;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_EQ(line, "Fendrilo: " + url);
  using fdtest::get;
  using fdtest::post;

  // The app window: Edge in app mode on the page.
  EXPECT_EQ(fdwin::waitForLines(dir.path("record\\msedge.txt"), 20000),
            (std::vector<std::string>{dir.path("pf86\\Microsoft\\Edge\\Application\\msedge.exe"),
                                      "--app=" + url, "--window-size=1440,940"}));

  // The guard: a foreign host, and a POST without the marker.
  auto r = fdtest::rawRequest(port, "GET /api/status HTTP/1.1\r\nHost: example.com\r\nConnection: close\r\n\r\n");
  ASSERT_NE(r.status, 0);
  EXPECT_EQ(r.status, 403);
  r = fdtest::request(port, "POST", "/api/scan", "{}", /*marker=*/false);
  ASSERT_NE(r.status, 0);
  EXPECT_EQ(r.status, 403);

  // "ALL" is drive C: and M:, a folder of C: under a letter of its own, here.
  r = get(port, "/api/places");
  ASSERT_NE(r.status, 0);
  EXPECT_EQ(Json::parse(r.body)["drives"], Json::array({"C:\\", "M:\\"}));

  // A scan of the two copies finds one group of identical files.
  auto scanAtLevel = [&](int level) {
    Json scan = {{"roots", {dir.path("Fotoğraflar")}}, {"level", level}, {"minKB", 20}};
    auto reply = post(port, "/api/scan", scan.dump());
    EXPECT_EQ(Json::parse(reply.body), Json({{"ok", "1"}}));
    for (int i = 0; i < 600; ++i) {
      if (!Json::parse(get(port, "/api/status").body)["running"].get<bool>()) break;
      Sleep(100);
    }
    return get(port, "/api/results");
  };
  // Scanned again with what the earlier scans found: the same results.
  const std::string atLevel2 = scanAtLevel(2).body;
  EXPECT_EQ(scanAtLevel(2).body, atLevel2);
  r = scanAtLevel(0);
  ASSERT_NE(r.status, 0);
  const Json results = Json::parse(r.body);
  ASSERT_EQ(results["groups"].size(), 1u) << r.body;
  const Json& items = results["groups"][0]["items"];
  ASSERT_EQ(items.size(), 2u);
  std::map<std::string, int64_t> ids;
  for (const auto& it : items) {
    EXPECT_EQ(it["name"], "Fotoğraf ğüşiöç.jpg");
    ids[it["path"].get<std::string>()] = it["id"].get<int64_t>();
  }
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_TRUE(ids.count(original) && ids.count(copy)) << r.body;

  // The full picture as it is on disk, and a thumbnail made from it.
  r = get(port, "/img?id=" + std::to_string(ids[copy]));
  ASSERT_NE(r.status, 0);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body == photo);
  r = get(port, "/thumb?id=" + std::to_string(ids[copy]));
  ASSERT_NE(r.status, 0);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "image/jpeg");
  EXPECT_EQ(r.body.substr(0, 3), "\xFF\xD8\xFF");

  // The copy goes to the Recycle Bin.
  const int64_t binBefore = itemsInRecycleBin();
  r = post(port, "/api/delete", Json({{"ids", {ids[copy]}}}).dump());
  ASSERT_NE(r.status, 0);
  const Json deleted = Json::parse(r.body);
  EXPECT_EQ(deleted["deleted"], 1) << r.body;
  EXPECT_TRUE(deleted["fails"].is_null()) << r.body;
  EXPECT_FALSE(std::filesystem::exists(fdwin::pathOf(copy)));
  EXPECT_TRUE(std::filesystem::exists(fdwin::pathOf(original)));
  EXPECT_EQ(itemsInRecycleBin(), binBefore + 1);

  // What a hostile page or a careless client sends, and keep-alive.
  fdtest::expectHostileRequestsAnswered(port);
  fdtest::expectNoRangesOrCompression(port);
  fdtest::expectKeepAliveAndPipelining(port);

  r = post(port, "/api/quit", "");
  ASSERT_NE(r.status, 0);
  EXPECT_EQ(r.body, "bye");
  EXPECT_EQ(app.waitExit(10000), 0);
}

TEST(FendriloExe, IdleConnectionsAndManyRanges) {
  fdwin::TempFolder dir;
  std::string bytes(100000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 251);
  fdwin::writeFile(dir.path("lib\\a\\one.jpg"), bytes);
  fdwin::writeFile(dir.path("lib\\b\\one.jpg"), bytes);
  fdwin::Environment env;
  standInBrowser(dir, env);
  Fendrilo app;
  ASSERT_TRUE(app.started());
  int port = 0;
  ASSERT_EQ(std::sscanf(app.firstLine().c_str(), "Fendrilo: http://127.0.0.1:%d/", &port), 1);

  // Five thousand idle connections: the page is still served (threads, not descriptors, run
  // out first here).
  fdtest::expectPageServedPastIdleConnections(port, 5000);

  // Sixteen thousand one-byte ranges of a grouped file, in one multipart reply.
  auto r = fdtest::post(port, "/api/scan", Json({{"roots", {dir.path("lib")}}, {"level", 0}, {"minKB", 0}}).dump());
  ASSERT_EQ(r.body, "{\"ok\":\"1\"}\n");
  for (int i = 0; i < 300 && Json::parse(fdtest::get(port, "/api/status").body)["running"].get<bool>(); ++i) Sleep(100);
  std::string ranges = "bytes=0-0";
  for (int i = 1; i < 16000; ++i) ranges += ",0-0";
  const DWORD t0 = GetTickCount();
  r = fdtest::request(port, "GET", "/img?id=0", "", false, "Range: " + ranges + "\r\n");
  const DWORD ms = GetTickCount() - t0;
  ASSERT_EQ(r.status, 206);
  size_t parts = 0;
  for (size_t at = 0; (at = r.body.find("Content-Range: bytes 0-0/100000\r\n\r\n", at)) != std::string::npos; ++at)
    ++parts;
  EXPECT_EQ(parts, 16000u);
  std::printf("16,000 one-byte ranges: %lu ms\n", (unsigned long)ms);
  RecordProperty("ranges_ms", int(ms));

  r = fdtest::post(port, "/api/quit", "");
  EXPECT_EQ(r.body, "bye");
  EXPECT_EQ(app.waitExit(10000), 0);
}

// Only what the page saw moves: roots are checked, a cancel is never lost, and each file is
// compared with what the scan saw just before its move.
TEST(FendriloExe, DeletionMovesOnlyWhatThePageSaw) {
  fdwin::TempFolder dir;
  fdwin::Environment env;
  standInBrowser(dir, env);
  const std::string lib = dir.path("lib");
  auto write = [&](const std::string& name, int picture) {
    fdwin::writeFile(lib + "\\" + name, fdtest::makeJpeg(fdtest::patternImage(640, 480, picture), {.quality = 95}));
    Sleep(20);  // the copy to keep is written first: the older ranks first
  };
  write("a-keep.jpg", 1), write("a-changed.jpg", 1), write("a-gone.jpg", 1);
  write("h-keep.jpg", 2), write("h1.jpg", 2);
  ASSERT_TRUE(CreateHardLinkW(toUtf16(lib + "\\h2.jpg").c_str(), toUtf16(lib + "\\h1.jpg").c_str(), nullptr));
  write("l-keep.jpg", 3), write("l-copy.jpg", 3);
  write("s-keep.jpg", 4), write("s-copy.jpg", 4);

  Fendrilo app;
  ASSERT_TRUE(app.started());
  int port = 0;
  const std::string line = app.firstLine();
  ASSERT_EQ(std::sscanf(line.c_str(), "Fendrilo: http://127.0.0.1:%d/", &port), 1) << line;
  auto post = [&](const std::string& target, const Json& body) {
    const auto r = fdtest::post(port, target, body.dump());
    EXPECT_EQ(r.status, 200) << target;
    return r.status == 200 ? Json::parse(r.body) : Json();
  };
  auto waitForEnd = [&] {
    Json s;
    for (int i = 0; i < 600; ++i) {
      s = Json::parse(fdtest::get(port, "/api/status").body);
      if (!s["running"].get<bool>()) break;
      Sleep(50);
    }
    return s;
  };

  // Roots must be full paths of folders that exist.
  const std::pair<std::string, std::string> roots[] = {
      {"C:lib", "Klasör yolu tam değil: C:lib"},
      {"\\lib", "Klasör yolu tam değil: \\lib"},
      {lib + "\\nope", "Klasör bulunamadı: " + lib + "\\nope"},
      {lib + "\\a-keep.jpg", "Bu bir klasör değil: " + lib + "\\a-keep.jpg"},
  };
  for (const auto& [root, refusal] : roots)
    EXPECT_EQ(post("/api/scan", {{"roots", {root}}}), Json({{"error", refusal}})) << root;

  // A cancel sent at once is never lost.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(post("/api/scan", {{"roots", {lib}}, {"minKB", 20}}), Json({{"ok", "1"}}));
    EXPECT_EQ(fdtest::post(port, "/api/cancel").body, "ok");
    EXPECT_EQ(waitForEnd()["phase"], "İptal edildi") << "try " << i;
  }

  EXPECT_EQ(post("/api/scan", {{"roots", {lib}}, {"minKB", 20}}), Json({{"ok", "1"}}));
  EXPECT_EQ(waitForEnd()["phase"], "Tamamlandı");
  const Json results = Json::parse(fdtest::get(port, "/api/results").body);
  std::map<std::string, Json> member;
  for (const auto& g : results["groups"])
    for (const auto& m : g["items"]) member[m["name"]] = m;
  ASSERT_EQ(member.size(), 10u) << results;
  for (const auto& g : results["groups"])
    if (g["items"][0]["name"] == "h-keep.jpg") EXPECT_EQ(g["waste"], member["h1.jpg"]["size"]);  // links once

  // Outside the program meanwhile: a copy rewritten, a copy and a kept copy removed.
  fdwin::writeFile(lib + "\\a-changed.jpg", fdtest::makeJpeg(fdtest::patternImage(640, 480, 9)));
  ASSERT_TRUE(DeleteFileW(toUtf16(lib + "\\a-gone.jpg").c_str()));
  ASSERT_TRUE(DeleteFileW(toUtf16(lib + "\\l-keep.jpg").c_str()));
  Json ids = Json::array(), paths = Json::array();
  for (const char* name : {"a-changed.jpg", "a-gone.jpg", "h1.jpg", "h2.jpg", "l-copy.jpg", "s-copy.jpg"}) {
    ids.push_back(member[name]["id"]);
    paths.push_back(member[name]["path"]);
  }
  paths.back() = member["s-keep.jpg"]["path"];  // a page that showed other results
  const Json deleted = post("/api/delete", {{"ids", ids}, {"paths", paths}});
  EXPECT_EQ(deleted["deleted"], 2) << deleted;
  EXPECT_EQ(deleted["freed"], member["h1.jpg"]["size"]) << deleted;
  const std::set<std::string> fails(deleted["fails"].begin(), deleted["fails"].end());
  // The kept copy found gone leaves its group without a line: nobody asked to move it.
  EXPECT_EQ(fails, (std::set<std::string>{"a-changed.jpg: taramadan sonra değişti", "a-gone.jpg: artık diskte yok",
                                          "l-copy.jpg: grubun kalan tek kopyası",
                                          "s-keep.jpg: sonuçlar değişti, yeniden tarayın"}));
  for (const char* gone : {"h1.jpg", "h2.jpg"}) EXPECT_FALSE(std::filesystem::exists(fdwin::pathOf(lib + "\\" + gone)));
  for (const char* kept : {"a-changed.jpg", "l-copy.jpg", "s-copy.jpg", "h-keep.jpg"})
    EXPECT_TRUE(std::filesystem::exists(fdwin::pathOf(lib + "\\" + kept))) << kept;

  // Taken back: both files out of the Recycle Bin, and their group as it was.
  EXPECT_EQ(post("/api/undo", Json::object()), Json({{"fails", nullptr}, {"left", 0}, {"rescan", false}, {"restored", 2}}));
  for (const char* back : {"h1.jpg", "h2.jpg"}) EXPECT_TRUE(std::filesystem::exists(fdwin::pathOf(lib + "\\" + back))) << back;
  const Json after = Json::parse(fdtest::get(port, "/api/results").body);
  size_t members = 0;
  for (const auto& g : after["groups"]) members += g["items"].size();
  EXPECT_EQ(members, 7u) << after;  // the ten, less the three found gone or changed

  fdtest::post(port, "/api/quit", "");
  EXPECT_EQ(app.waitExit(10000), 0);
}

namespace {

// The resources of fendrilo.exe, read from the file without running it.
class ExeResources {
 public:
  ExeResources() {
    module_ = LoadLibraryExW(toUtf16(exePath()).c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  }
  ~ExeResources() {
    if (module_) FreeLibrary(module_);
  }
  std::string get(LPCWSTR type, LPCWSTR name) const {
    HRSRC res = module_ ? FindResourceW(module_, name, type) : nullptr;
    if (!res) return {};
    HGLOBAL data = LoadResource(module_, res);
    return std::string(static_cast<const char*>(LockResource(data)), SizeofResource(module_, res));
  }

 private:
  HMODULE module_ = nullptr;
};

#pragma pack(push, 2)
struct IconDirEntry {  // GRPICONDIRENTRY
  BYTE width, height, colours, reserved;
  WORD planes, bitCount;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

}  // namespace

TEST(FendriloExe, IconVersionAndManifest) {
  ExeResources exe;
  // Six sizes of 32-bit icon (a width of 0 means 256).
  const std::string group = exe.get(MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(1));  // RT_GROUP_ICON
  ASSERT_GE(group.size(), 6u);
  const WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
  ASSERT_EQ(group.size(), 6 + count * sizeof(IconDirEntry));
  std::set<int> sizes;
  for (WORD i = 0; i < count; ++i) {
    const auto* e = reinterpret_cast<const IconDirEntry*>(group.data() + 6 + i * sizeof(IconDirEntry));
    sizes.insert(e->width == 0 ? 256 : e->width);
    EXPECT_EQ(e->bitCount, 32) << "icon " << i;
  }
  EXPECT_EQ(sizes, (std::set<int>{16, 32, 48, 64, 128, 256}));

  const std::wstring file = toUtf16(exePath());
  DWORD ignored = 0;
  std::vector<char> info(GetFileVersionInfoSizeW(file.c_str(), &ignored));
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, DWORD(info.size()), info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(1, 2));  // 2.1
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);             // .0.0
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(1, 2));
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);

  const std::string manifest = exe.get(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
  for (const char* os : {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                         "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
    EXPECT_NE(manifest.find(os), std::string::npos) << os;
}

TEST(FendriloExe, GuiProgramNeedingOnlySystemLibraries) {
  const std::string bytes = fdwin::readFile(exePath());
  ASSERT_GT(bytes.size(), 1024u);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(bytes.data() + dos->e_lfanew);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

  // The imported libraries, found through the section that holds the import table.
  const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  const auto* sections = IMAGE_FIRST_SECTION(nt);
  auto offsetOf = [&](DWORD rva) -> size_t {
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
      const auto& s = sections[i];
      if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.Misc.VirtualSize)
        return rva - s.VirtualAddress + s.PointerToRawData;
    }
    return 0;
  };
  // Each one is part of the system: no runtime library has to ship beside the program.
  wchar_t system[MAX_PATH];
  const std::wstring systemDir(system, GetSystemDirectoryW(system, MAX_PATH));
  int count = 0;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(bytes.data() + offsetOf(dir.VirtualAddress));
       d->Name; ++d, ++count) {
    const std::string name = bytes.data() + offsetOf(d->Name);
    EXPECT_NE(GetFileAttributesW((systemDir + L"\\" + toUtf16(name)).c_str()), INVALID_FILE_ATTRIBUTES)
        << name << " is no system library";
  }
  EXPECT_GT(count, 0);
}

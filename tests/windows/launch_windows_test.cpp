// Starting the browser: argument quoting, the order of the candidates, and the default
// browser through rundll32 when none of them can be started.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include "platform/desktop.h"
#include "platform/process_windows.h"
#include "platform/utf16_windows.h"
#include "support/windows_files.h"

using namespace fd;

TEST(WindowsLaunch, QuotedArgumentsComeBackUnchanged) {
  // Each argument is joined into a command line and split back by CommandLineToArgvW. The cases
  // cover an empty argument, whitespace, an embedded quote, backslashes before a quote and at the
  // end, and non-ASCII text.
  const std::wstring args[] = {L"--app=http://127.0.0.1:47821/", L"", L"two words", L"tab\there",
                               L"a\"quote", L"back\\slash", L"end\\", L"end \\\\", L"\\\"x\\\\\"",
                               L"Fotoğraf ğüşiöç"};
  for (const auto& arg : args) {
    const std::wstring line = commandLineOf(L"C:\\Program Files\\x.exe", {arg, L"next"});
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
    // A count of 3 shows the argument was neither split apart nor merged with the following
    // "next".
    ASSERT_EQ(argc, 3) << toUtf8(line);
    EXPECT_EQ(std::wstring(argv[0]), L"C:\\Program Files\\x.exe");
    EXPECT_EQ(std::wstring(argv[1]), arg) << toUtf8(line);
    EXPECT_EQ(std::wstring(argv[2]), L"next");
    // CommandLineToArgvW returns one block that LocalFree releases.
    LocalFree(argv);
  }
  EXPECT_EQ(quoteArgument(L"--window-size=1440,940"), L"--window-size=1440,940");  // no quotes needed
}

namespace {


// Points the system's handler for http addresses at a program, and back afterwards.
class HttpHandler {
 public:
  // Saves the key's current default value, if it can be read, then sets the quoted program with %1
  // as the address argument. The destructor writes the saved value back, or an empty string when
  // nothing was read.
  explicit HttpHandler(const std::string& program) {
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\http\\shell\\open\\command", 0, nullptr,
                    0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    wchar_t old[1024] = {};
    DWORD size = sizeof old;
    if (RegQueryValueExW(key_, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(old), &size) == 0)
      old_ = old;
    set(L"\"" + toUtf16(program) + L"\" \"%1\"");
  }
  ~HttpHandler() {
    set(old_);
    RegCloseKey(key_);
  }

 private:
  void set(const std::wstring& v) {
    RegSetValueExW(key_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                   DWORD((v.size() + 1) * sizeof(wchar_t)));
  }
  HKEY key_ = nullptr;
  std::wstring old_;
};

const std::string kEdge = "Microsoft\\Edge\\Application\\msedge.exe";
const std::string kChrome = "Google\\Chrome\\Application\\chrome.exe";

}  // namespace

TEST(WindowsLaunch, FirstBrowserThatStartsInAppMode) {
  // The recorder is copied to every program path. It writes its arguments to a file named after
  // its own stem in the record folder.
  const std::string recorder = fdwin::readFile(fdwin::programFolder() + "\\record_args.exe");
  ASSERT_FALSE(recorder.empty());
  struct Case {
    const char* what;
    std::vector<std::string> programs;  // below the test folder
    std::string folder;                 // a folder where a program would be
    // Path below the test folder of the program expected to record its arguments.
    std::string started;
  } cases[] = {
      {"Edge under ProgramFiles wins over Chrome under LocalAppData",
       {"pf\\" + kEdge, "local\\" + kChrome}, "", "pf\\" + kEdge},
      {"Chrome under LocalAppData alone", {"local\\" + kChrome}, "", "local\\" + kChrome},
      {"Edge under ProgramFiles(x86) first", {"pf\\" + kEdge, "pf86\\" + kEdge}, "", "pf86\\" + kEdge},
      {"Chrome under ProgramFiles before ProgramFiles(x86)",
       {"pf86\\" + kChrome, "pf\\" + kChrome}, "", "pf\\" + kChrome},
      {"a folder in Edge's place is passed over", {"pf\\" + kChrome}, "pf86\\" + kEdge, "pf\\" + kChrome},
      {"no browser: the default one, through rundll32", {}, "", "url-handler.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fdwin::TempFolder dir;
    const std::string record = dir.path("record");
    std::filesystem::create_directory(fdwin::pathOf(record));
    for (const auto& program : c.programs) fdwin::writeFile(dir.path(program), recorder);
    if (!c.folder.empty()) std::filesystem::create_directories(fdwin::pathOf(dir.path(c.folder)));
    // The handler exists in every case, so only the case with no browser may reach it.
    fdwin::writeFile(dir.path("url-handler.exe"), recorder);
    fdwin::Environment env;
    env.set(L"ProgramFiles(x86)", dir.path("pf86"));
    env.set(L"ProgramFiles", dir.path("pf"));
    env.set(L"LocalAppData", dir.path("local"));
    env.set(L"FENDRILO_TEST_RECORD", record);
    // Declared after env, so it is destroyed first, putting the http handler back at the end of
    // each case.
    HttpHandler handler(dir.path("url-handler.exe"));

    openBrowser("http://127.0.0.1:47821/");
    // The stem names the record file, for example "msedge" for msedge.exe.
    const std::string name = std::filesystem::path(c.started).stem().string();
    const auto lines = fdwin::waitForLines(record + "\\" + name + ".txt", 20000);
    std::vector<std::string> want = {dir.path(c.started)};
    // The default handler gets only the address. A browser gets app mode and the window size.
    if (name == "url-handler") {
      want.push_back("http://127.0.0.1:47821/");
    } else {
      want.push_back("--app=http://127.0.0.1:47821/");
      want.push_back("--window-size=1440,940");
    }
    EXPECT_EQ(lines, want);
  }
}

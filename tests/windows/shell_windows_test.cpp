// Recycle Bin, folder dialog, drives, home folder and the Explorer command line.
#include <windows.h>

#include <shellapi.h>
#include <sherrors.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/desktop.h"
#include "platform/recycle_windows.h"
#include "platform/utf16_windows.h"
#include "support/windows_files.h"

using namespace fd;

namespace {

// What the stand-in for SHFileOperationW saw, and what it does.
struct FakeShell {
  int code = 0;
  int32_t aborted = 0;
  bool removeFile = true;
  std::wstring from;  // the source list, both terminating zeros included
  shFileOp seen;
};
FakeShell* fake = nullptr;

int WINAPI fakeShFileOperation(shFileOp* op) {
  fake->seen = *op;
  size_t n = 0;
  while (op->From[n] || op->From[n + 1]) ++n;
  fake->from.assign(op->From, n + 2);
  if (fake->removeFile) DeleteFileW(op->From);
  op->Aborted = fake->aborted;
  return fake->code;
}

UINT WINAPI fixedDrive(LPCWSTR) { return DRIVE_FIXED; }
UINT WINAPI networkShare(LPCWSTR) { return DRIVE_REMOTE; }
UINT WINAPI usbStick(LPCWSTR) { return DRIVE_REMOVABLE; }

int64_t itemsInRecycleBin() {
  SHQUERYRBINFO info{};
  info.cbSize = sizeof info;
  return SUCCEEDED(SHQueryRecycleBinW(L"C:\\", &info)) ? info.i64NumItems : -1;
}

}  // namespace

TEST(WindowsRecycle, OutcomeOfTheShellCall) {
  fdwin::TempFolder dir;
  const std::string path = dir.path("Fotoğraf ğüşiöç.jpg");
  struct Case {
    const char* what;
    int code;
    int32_t aborted;
    bool removeFile;
    std::optional<std::string> want;
  } cases[] = {
      {"moved", 0, 0, true, std::nullopt},
      {"no permission", 5, 0, false, "izin yok"},
      {"shell error, even with the file gone", 0x7C, 0, true, "Geri Dönüşüm Kutusuna taşınamadı (kod 124)"},
      {"error code written unsigned", -1, 0, false, "Geri Dönüşüm Kutusuna taşınamadı (kod 4294967295)"},
      {"aborted, even with the file gone", 0, 1, true, "işlem iptal edildi"},
      {"still there", 0, 0, false, "dosya hâlâ yerinde (kullanımda olabilir)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fdwin::writeFile(path, "x");
    FakeShell shell{c.code, c.aborted, c.removeFile};
    fake = &shell;
    const auto failure = recycleWith(path, fakeShFileOperation, fixedDrive);
    EXPECT_EQ(failure ? std::optional(failureText(*failure)) : std::nullopt, c.want);
    // One name, whole and unquoted, ended by an empty one; silent, undoable, no questions.
    EXPECT_EQ(shell.from, toUtf16(path) + std::wstring(2, L'\0'));
    EXPECT_EQ(shell.seen.Func, 3u);
    EXPECT_EQ(shell.seen.Flags, 1108);
    EXPECT_EQ(shell.seen.Hwnd, 0u);
    EXPECT_EQ(shell.seen.To, nullptr);
    EXPECT_EQ(shell.seen.Title, nullptr);
  }
  fake = nullptr;
}

TEST(WindowsRecycle, NeverHandsTheShellAFileItWouldDeleteForGood) {
  fdwin::TempFolder dir;
  const std::string path = dir.path("on a share.jpg");
  for (auto driveType : {networkShare, usbStick}) {
    fdwin::writeFile(path, "x");
    FakeShell shell;
    fake = &shell;
    const auto failure = recycleWith(path, fakeShFileOperation, driveType);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failureText(*failure), "bu sürücüde Geri Dönüşüm Kutusu yok");
    EXPECT_TRUE(shell.from.empty());  // the shell was never called
    EXPECT_TRUE(std::filesystem::exists(fdwin::pathOf(path)));
  }
  fake = nullptr;
}

TEST(WindowsRecycle, MovesIntoTheRecycleBin) {
  fdwin::TempFolder dir;
  const std::string path = dir.path("Fotoğraf ğüşiöç.jpg");
  fdwin::writeFile(path, "picture");
  const int64_t before = itemsInRecycleBin();
  EXPECT_EQ(recycle(path), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(fdwin::pathOf(path)));
  EXPECT_EQ(itemsInRecycleBin(), before + 1);

  const auto missing = recycle(dir.path("nope.jpg"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(failureText(*missing).rfind("Geri Dönüşüm Kutusuna taşınamadı (kod ", 0), 0u) << failureText(*missing);
}

// A moved file goes back through the Recycle Bin's own Restore, its folder made again where
// it is gone, and only while its place is free.
TEST(WindowsRecycle, PutsBackWhatItMoved) {
  fdwin::TempFolder dir;
  const std::string path = dir.path("Geri\\Fotoğraf ğüşiöç.jpg");
  fdwin::writeFile(path, "picture");
  TrashPlace place;
  ASSERT_EQ(recycle(path, {}, &place), std::nullopt);
  ASSERT_FALSE(place.shellItem.empty()) << "the Recycle Bin item the file became was not found";
  std::filesystem::remove(fdwin::pathOf(dir.path("Geri")));
  EXPECT_EQ(restoreFromTrash(place, {path}), std::nullopt);
  EXPECT_EQ(fdwin::readFile(path), "picture");

  ASSERT_EQ(recycle(path, {}, &place), std::nullopt);
  fdwin::writeFile(path, "another picture");
  const auto taken = restoreFromTrash(place, {path});
  ASSERT_TRUE(taken);
  EXPECT_EQ(failureText(*taken), "yerinde başka bir dosya var");
  EXPECT_EQ(fdwin::readFile(path), "another picture");
  std::filesystem::remove(fdwin::pathOf(path));
  EXPECT_EQ(restoreFromTrash(place, {path}), std::nullopt);  // still in the Recycle Bin
  EXPECT_EQ(fdwin::readFile(path), "picture");
}

// The shell would delete a file too big for the Recycle Bin for good: the sink refuses it.
TEST(WindowsRecycle, AnItemTheShellWouldDeleteForGoodIsRefused) {
  RecycleSink sink;
  EXPECT_EQ(sink.PreDeleteItem(TSF_DELETE_RECYCLE_IF_POSSIBLE, nullptr), S_OK);
  EXPECT_FALSE(sink.refused);
  EXPECT_TRUE(FAILED(sink.PreDeleteItem(TSF_NORMAL, nullptr)));
  EXPECT_TRUE(sink.refused);
  void* asSink = nullptr;
  EXPECT_EQ(sink.QueryInterface(__uuidof(IFileOperationProgressSink), &asSink), S_OK);
  EXPECT_EQ(asSink, static_cast<IFileOperationProgressSink*>(&sink));

  // What the shell's codes say, in words.
  const std::pair<uint32_t, const char*> codes[] = {
      {uint32_t(COPYENGINE_E_RECYCLE_SIZE_TOO_BIG), "Geri Dönüşüm Kutusuna sığmıyor"},
      {uint32_t(COPYENGINE_E_RECYCLE_BIN_NOT_FOUND), "bu sürücüde Geri Dönüşüm Kutusu yok"},
      {uint32_t(E_ACCESSDENIED), "izin yok"},
      {uint32_t(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)), "ad çok uzun"},
      {uint32_t(HRESULT_FROM_WIN32(ERROR_DISK_FULL)), "Geri Dönüşüm Kutusu dolu"},
      {uint32_t(HRESULT_FROM_WIN32(ERROR_CANCELLED)), "işlem iptal edildi"},
      {0x80004005u, "Geri Dönüşüm Kutusuna taşınamadı (kod 2147500037)"},
  };
  for (const auto& [code, text] : codes) EXPECT_EQ(failureText(shellFailure(code)), text) << code;
}

TEST(WindowsDesktop, DrivesHomeAndExplorer) {
  // The system drive is fixed; roots come as "X:\" in letter order.
  const auto drives = fixedDrives();
  wchar_t windir[MAX_PATH];
  GetWindowsDirectoryW(windir, MAX_PATH);
  const std::string systemRoot = {char(windir[0]), ':', '\\'};
  EXPECT_NE(std::find(drives.begin(), drives.end(), systemRoot), drives.end());
  EXPECT_TRUE(std::is_sorted(drives.begin(), drives.end()));

  // The home folder comes through as UTF-8 whatever the system's code page.
  std::wstring saved(MAX_PATH, L'\0');
  saved.resize(GetEnvironmentVariableW(L"USERPROFILE", saved.data(), MAX_PATH));
  SetEnvironmentVariableW(L"USERPROFILE", L"C:\\Users\\Doğan Öztürk");
  EXPECT_EQ(homeFolder(), "C:\\Users\\Doğan Öztürk");
  SetEnvironmentVariableW(L"USERPROFILE", nullptr);
  EXPECT_EQ(homeFolder(), "");
  SetEnvironmentVariableW(L"USERPROFILE", saved.c_str());

  EXPECT_EQ(revealCommandLine("C:/Fotos//2020/./Ağaç.jpg"),
            L"explorer.exe /select,\"C:\\Fotos\\2020\\Ağaç.jpg\"");
  EXPECT_EQ(revealCommandLine("C:\\Fotos\\a\" /e,\"C:\\x"), std::nullopt);
}

TEST(WindowsFolderDialog, CallbackPutsTheDialogOnTop) {
  HWND w = CreateWindowExW(0, L"STATIC", L"dialog", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_TRUE(w);
  EXPECT_EQ(browseCallback(w, BFFM_SELCHANGED, 0, 0), 0);
  EXPECT_FALSE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(browseCallback(w, BFFM_INITIALIZED, 0, 0), 0);
  EXPECT_TRUE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_TRUE(IsWindowVisible(w));
  DestroyWindow(w);
}

namespace {

// Finds the folder dialog of this process once it is up; null when none comes.
HWND waitForDialog() {
  for (int i = 0; i < 200; ++i) {
    HWND found = nullptr;
    EnumWindows(
        [](HWND w, LPARAM out) -> BOOL {
          DWORD pid = 0;
          GetWindowThreadProcessId(w, &pid);
          wchar_t cls[16] = {};
          GetClassNameW(w, cls, 16);
          if (pid != GetCurrentProcessId() || std::wstring(cls) != L"#32770" || !IsWindowVisible(w))
            return TRUE;
          *reinterpret_cast<HWND*>(out) = w;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    if (found) return found;
    Sleep(50);
  }
  return nullptr;
}

bool hasText(HWND dialog, const std::wstring& text) {
  struct Search {
    const std::wstring* text;
    bool found = false;
  } s{&text};
  EnumChildWindows(
      dialog,
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        wchar_t buf[256] = {};
        GetWindowTextW(w, buf, 256);
        if (*s->text == buf) s->found = true;
        return !s->found;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// Runs pickFolder on a thread of its own, answers the dialog with `answer`, and returns what
// pickFolder gave. Also reports whether that thread was left without COM.
std::string pickAnswering(const std::function<void(HWND)>& answer, bool& comReleased) {
  std::string result;
  std::thread t([&] {
    result = pickFolder();
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    comReleased = hr == S_OK;  // S_FALSE would mean it was still initialised
    if (SUCCEEDED(hr)) CoUninitialize();
  });
  HWND dialog = waitForDialog();
  EXPECT_TRUE(dialog) << "no folder dialog";
  if (dialog) {
    EXPECT_TRUE(hasText(dialog, L"Fendrilo – Klasör seç / Select folder"));
    answer(dialog);
  }
  t.join();
  return result;
}

}  // namespace

TEST(WindowsFolderDialog, ChosenFolderOrNothing) {
  fdwin::TempFolder dir;
  const std::string chosen = dir.path("Fotoğraf ğüşiöç");
  fdwin::writeFile(chosen + "\\a.jpg", "x");
  bool released = false;

  const std::string picked = pickAnswering(
      [&](HWND dialog) {
        // The dialog fills its tree after it shows; a selection made too early is lost, so
        // select until the edit box names the folder, then press OK.
        const std::wstring wide = toUtf16(chosen);
        for (int i = 0; i < 100 && !hasText(dialog, L"Fotoğraf ğüşiöç"); ++i) {
          SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, LPARAM(wide.c_str()));
          Sleep(20);
        }
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
      },
      released);
  EXPECT_EQ(picked, chosen);
  EXPECT_TRUE(released);

  released = false;
  EXPECT_EQ(pickAnswering([](HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); }, released), "");
  EXPECT_TRUE(released);
}

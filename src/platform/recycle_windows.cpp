// The Windows-only operations behind desktop.h: the folder dialog, the fixed drives, and
// starting the browser and Explorer. The Recycle Bin is in recycle_bin_windows.cpp.
#include "platform/recycle_windows.h"

#include <shellapi.h>

#include <cstddef>

#include "core/paths.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/process_windows.h"
#include "platform/system_library_windows.h"
#include "platform/utf16_windows.h"

namespace fd {

// The records are handed to the shell as its own structures.
static_assert(sizeof(shFileOp) == sizeof(SHFILEOPSTRUCTW));
static_assert(offsetof(shFileOp, Func) == offsetof(SHFILEOPSTRUCTW, wFunc));
static_assert(offsetof(shFileOp, From) == offsetof(SHFILEOPSTRUCTW, pFrom));
static_assert(offsetof(shFileOp, Flags) == offsetof(SHFILEOPSTRUCTW, fFlags));
static_assert(offsetof(shFileOp, Aborted) == offsetof(SHFILEOPSTRUCTW, fAnyOperationsAborted));
static_assert(offsetof(shFileOp, Title) == offsetof(SHFILEOPSTRUCTW, lpszProgressTitle));
static_assert(sizeof(browseInfo) == sizeof(BROWSEINFOW));
static_assert(offsetof(browseInfo, Title) == offsetof(BROWSEINFOW, lpszTitle));
static_assert(offsetof(browseInfo, Flags) == offsetof(BROWSEINFOW, ulFlags));
static_assert(offsetof(browseInfo, Fn) == offsetof(BROWSEINFOW, lpfn));
static_assert(offsetof(browseInfo, Image) == offsetof(BROWSEINFOW, iImage));

// ---- Folder dialog ----

namespace {

struct User32 {
  decltype(&GetForegroundWindow) foreground =
      systemFunction<decltype(&GetForegroundWindow)>(L"user32.dll", "GetForegroundWindow");
  decltype(&SetWindowPos) setPos =
      systemFunction<decltype(&SetWindowPos)>(L"user32.dll", "SetWindowPos");
  decltype(&SetForegroundWindow) setForeground =
      systemFunction<decltype(&SetForegroundWindow)>(L"user32.dll", "SetForegroundWindow");
  decltype(&BringWindowToTop) toTop =
      systemFunction<decltype(&BringWindowToTop)>(L"user32.dll", "BringWindowToTop");
};

const User32& user32() {
  static const User32 u;
  return u;
}

struct DialogCalls {
  decltype(&OleInitialize) oleInit =
      systemFunction<decltype(&OleInitialize)>(L"ole32.dll", "OleInitialize");
  decltype(&OleUninitialize) oleUninit =
      systemFunction<decltype(&OleUninitialize)>(L"ole32.dll", "OleUninitialize");
  decltype(&CoTaskMemFree) free =
      systemFunction<decltype(&CoTaskMemFree)>(L"ole32.dll", "CoTaskMemFree");
  PIDLIST_ABSOLUTE(WINAPI* browse)(browseInfo*) =
      systemFunction<decltype(browse)>(L"shell32.dll", "SHBrowseForFolderW");
  decltype(&SHGetPathFromIDListW) pathOf =
      systemFunction<decltype(&SHGetPathFromIDListW)>(L"shell32.dll", "SHGetPathFromIDListW");
  bool complete() const { return oleInit && oleUninit && free && browse && pathOf; }
};

constexpr const char* kDialogTitle = "Fendrilo – Klasör seç / Select folder";

}  // namespace

// A plain function is a valid callback for the whole life of the process: nothing to
// register per call and nothing to give back.
int CALLBACK browseCallback(HWND dialog, UINT message, LPARAM, LPARAM) {
  if (message == BFFM_INITIALIZED) {
    const User32& u = user32();
    if (u.setPos) u.setPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
    if (u.setForeground) u.setForeground(dialog);
    if (u.toTop) u.toTop(dialog);
  }
  return 0;
}

// Runs on the calling request's own system thread from start to end (the dialog's message
// loop and the callback included), so the thread needs no pinning.
std::string pickFolder() {
  static const DialogCalls calls;
  if (!calls.complete()) return {};
  // Only a successful initialisation is undone: undoing someone else's would tear down
  // their apartment.
  const bool oleReady = SUCCEEDED(calls.oleInit(nullptr));

  std::wstring displayName(MAX_PATH, L'\0');
  const std::wstring title = toUtf16(kDialogTitle);
  browseInfo info;
  info.Owner = reinterpret_cast<uintptr_t>(user32().foreground ? user32().foreground() : nullptr);
  info.DisplayName = displayName.data();
  info.Title = title.c_str();
  info.Flags = kBrowseFlags;
  info.Fn = browseCallback;

  std::string result;
  if (PIDLIST_ABSOLUTE item = calls.browse(&info)) {
    wchar_t path[1024] = {};
    if (calls.pathOf(item, path)) result = toUtf8(path);
    calls.free(item);
  }
  if (oleReady) calls.oleUninit();
  return result;
}

// ---- Drives ----

std::vector<std::string> fixedDrives() {
  static const auto driveType = systemFunction<UINT(WINAPI*)(LPCWSTR)>(L"kernel32.dll", "GetDriveTypeW");
  std::vector<std::string> drives;
  if (!driveType) return drives;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const wchar_t root[] = {wchar_t(letter), L':', L'\\', 0};
    if (driveType(root) == DRIVE_FIXED) drives.push_back({letter, ':', '\\'});
  }
  return drives;
}

// ---- Browser, Explorer, home ----

void openBrowser(const std::string& url) {
  const std::string x86 = environmentVariable(L"ProgramFiles(x86)");
  const std::string programs = environmentVariable(L"ProgramFiles");
  const std::string local = environmentVariable(L"LocalAppData");
  const char* edge = "Microsoft\\Edge\\Application\\msedge.exe";
  const char* chrome = "Google\\Chrome\\Application\\chrome.exe";
  for (const std::string& candidate : {joinPath(x86, edge), joinPath(programs, edge),
                                       joinPath(programs, chrome), joinPath(x86, chrome),
                                       joinPath(local, chrome)}) {
    if (!statPath(candidate)) continue;
    const std::wstring program = toUtf16(candidate);
    const std::wstring line =
        commandLineOf(program, {toUtf16("--app=" + url), L"--window-size=1440,940"});
    if (startProcess(program, line, false)) return;
  }
  openURL(url);
}

void openURL(const std::string& url) {
  startProcess(inSystemFolder(L"rundll32.exe"),
               commandLineOf(L"rundll32", {L"url.dll,FileProtocolHandler", toUtf16(url)}), true);
}

std::optional<std::wstring> revealCommandLine(const std::string& path) {
  const std::string clean = cleanPath(path);
  // Explorer reads its command line its own way and takes the path verbatim. No Windows
  // file name holds a double quote, so a real path cannot end the quoted part early; a text
  // that holds one names no file and is refused.
  if (clean.find('"') != std::string::npos) return std::nullopt;
  return L"explorer.exe /select,\"" + toUtf16(clean) + L"\"";
}

void reveal(const std::string& path) {
  if (auto line = revealCommandLine(path)) startProcess(inWindowsFolder(L"explorer.exe"), *line, false);
}

std::string homeFolder() { return environmentVariable(L"USERPROFILE"); }

}  // namespace fd

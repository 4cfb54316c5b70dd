#pragma once
// The shell's records for a file operation and for the folder dialog, as the program lays
// them out, and the pieces of the Windows-only operations that tests reach directly.
#include <windows.h>

#include <shlobj.h>

#include <cstdint>
#include <optional>
#include <string>

namespace fd {

// SHFILEOPSTRUCTW, field for field.
struct shFileOp {
  uintptr_t Hwnd = 0;           // owner window
  uint32_t Func = 0;            // operation
  const wchar_t* From = nullptr;  // source names, each zero-terminated, then an empty one
  const wchar_t* To = nullptr;
  uint16_t Flags = 0;
  int32_t Aborted = 0;          // set by the shell when any operation was aborted
  uintptr_t Mappings = 0;
  const wchar_t* Title = nullptr;
};

inline constexpr uint32_t kFoDelete = 3;
// FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI: into the Recycle Bin,
// with no progress, question or error box of the shell's own.
inline constexpr uint16_t kRecycleFlags = 0x0454;

using ShFileOperation = int(WINAPI*)(shFileOp*);
using DriveTypeOf = UINT(WINAPI*)(LPCWSTR root);

// recycle() with the shell's SHFileOperationW and GetDriveTypeW given: nothing when the file
// is gone, else the failure text. A file on a volume other than a fixed drive is not handed
// to the shell at all: on network shares and removable drives there is no Recycle Bin, and
// the shell, told to ask nothing, would delete the file for good.
std::optional<std::string> recycleWith(const std::string& path, ShFileOperation op,
                                       DriveTypeOf driveType);

// BROWSEINFOW, field for field.
struct browseInfo {
  uintptr_t Owner = 0;
  uintptr_t Root = 0;           // 0: the desktop
  wchar_t* DisplayName = nullptr;
  const wchar_t* Title = nullptr;  // the text above the folder tree
  uint32_t Flags = 0;
  BFFCALLBACK Fn = nullptr;
  LPARAM LParam = 0;
  int32_t Image = 0;
};

// BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE.
inline constexpr uint32_t kBrowseFlags = 0x0051;

// Puts the dialog in front of every window when it has been created; always 0.
int CALLBACK browseCallback(HWND dialog, UINT message, LPARAM param, LPARAM data);

// Explorer's command line for showing `path` selected: the path in clean form between
// quotes, exactly as Explorer expects it; nothing for a text that could leave the quotes.
std::optional<std::wstring> revealCommandLine(const std::string& path);

}  // namespace fd

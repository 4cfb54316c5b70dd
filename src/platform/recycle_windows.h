#pragma once
// The shell's records for a file operation and for the folder dialog, as the program lays
// them out, and the pieces of the Windows-only operations that tests reach directly.
#include <windows.h>

#include <shlobj.h>
#include <shobjidl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/move_failure.h"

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

// The older shell call, SHFileOperationW, with GetDriveTypeW given: nothing when the file is
// gone, else why not. Used only where the shell has no file operation object (wine), since
// on a file too big for the Recycle Bin it deletes for good without a word. A file on a
// volume other than a fixed drive is not handed to the shell at all: on network shares and
// removable drives there is no Recycle Bin.
std::optional<MoveFailure> recycleWith(const std::string& path, ShFileOperation op,
                                       DriveTypeOf driveType);

// COM on the calling thread for as long as the object lives; only a successful initialisation
// is undone (undoing someone else's would tear down their apartment).
class Apartment {
 public:
  Apartment();
  ~Apartment();
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

 private:
  bool mine_ = false;
};

// A shell item's identifier list, as bytes that outlive the item and the apartment.
std::string idListBytes(IShellItem* item);

// The identifier lists of the Recycle Bin's items that came from `path`: those whose name
// and original folder, as the Recycle Bin shows them, are the path's. Needs an apartment.
std::vector<std::string> recycledFrom(const std::string& path);

// Puts a recycled item (its identifier list) back where it came from, as the Recycle Bin's
// own Restore does: the command whose verb is "undelete", or, where the shell names no verbs
// (wine), the one called "Restore"; never another. The shell's answer, which says less than
// the file being back.
HRESULT restoreRecycled(const std::string& idList);

// What a shell error code (a system error code or an HRESULT) means for the user.
MoveFailure shellFailure(uint32_t code);

// Watches a recycling file operation: an item the shell would delete for good rather than
// recycle is refused before anything happens to it.
class RecycleSink final : public IFileOperationProgressSink {
 public:
  RecycleSink() = default;
  RecycleSink(const RecycleSink&) = delete;
  RecycleSink& operator=(const RecycleSink&) = delete;
  ~RecycleSink();

  bool refused = false;          // an item would have been deleted for good
  HRESULT itemResult = S_OK;     // the outcome the shell gave the item
  IShellItem* recycled = nullptr;  // the item in the Recycle Bin, where the shell reports it

  HRESULT STDMETHODCALLTYPE PreDeleteItem(DWORD flags, IShellItem*) override;
  HRESULT STDMETHODCALLTYPE PostDeleteItem(DWORD, IShellItem*, HRESULT result, IShellItem*) override;

  // Lives on the caller's stack for one operation: no counting of references.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE StartOperations() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE FinishOperations(HRESULT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PreRenameItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostRenameItem(DWORD, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PreMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PreCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PreNewItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostNewItem(DWORD, IShellItem*, LPCWSTR, LPCWSTR, DWORD, HRESULT, IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UpdateProgress(UINT, UINT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResetTimer() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PauseTimer() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResumeTimer() override { return S_OK; }
};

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

// The Recycle Bin's items: which one a file became, and putting it back. Everything the shell
// offers here is reached through the Recycle Bin folder and its items' context menus, as
// Explorer reaches them.
#include "platform/recycle_windows.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <cwctype>

#include "core/paths.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/path_key.h"
#include "platform/system_library_windows.h"
#include "platform/utf16_windows.h"

namespace fd {

namespace {

// Every shell, COM and menu function this file calls, each looked up by name in its system
// library; complete() holds only when all fourteen were found, and idListBytes, recycledFrom and
// restoreRecycled return early without it, while Apartment needs only init.
struct Calls {
  HRESULT(WINAPI* init)(LPVOID, DWORD) = systemFunction<decltype(init)>(L"ole32.dll", "CoInitializeEx");
  void(WINAPI* uninit)() = systemFunction<decltype(uninit)>(L"ole32.dll", "CoUninitialize");
  void(WINAPI* free)(LPVOID) = systemFunction<decltype(free)>(L"ole32.dll", "CoTaskMemFree");
  HRESULT(WINAPI* idListOf)(IUnknown*, PIDLIST_ABSOLUTE*) =
      systemFunction<decltype(idListOf)>(L"shell32.dll", "SHGetIDListFromObject");
  UINT(WINAPI* idListSize)(PCUIDLIST_RELATIVE) = systemFunction<decltype(idListSize)>(L"shell32.dll", "ILGetSize");
  PIDLIST_ABSOLUTE(WINAPI* combine)(PCIDLIST_ABSOLUTE, PCUIDLIST_RELATIVE) =
      systemFunction<decltype(combine)>(L"shell32.dll", "ILCombine");
  HRESULT(WINAPI* desktop)(IShellFolder**) = systemFunction<decltype(desktop)>(L"shell32.dll", "SHGetDesktopFolder");
  HRESULT(WINAPI* specialFolder)(HWND, int, PIDLIST_ABSOLUTE*) =
      systemFunction<decltype(specialFolder)>(L"shell32.dll", "SHGetSpecialFolderLocation");
  HRESULT(WINAPI* bindToParent)(PCIDLIST_ABSOLUTE, REFIID, void**, PCUITEMID_CHILD*) =
      systemFunction<decltype(bindToParent)>(L"shell32.dll", "SHBindToParent");
  HRESULT(WINAPI* strRetText)(STRRET*, PCUITEMID_CHILD, LPWSTR, UINT) =
      systemFunction<decltype(strRetText)>(L"shlwapi.dll", "StrRetToBufW");
  HMENU(WINAPI* createMenu)() = systemFunction<decltype(createMenu)>(L"user32.dll", "CreatePopupMenu");
  BOOL(WINAPI* destroyMenu)(HMENU) = systemFunction<decltype(destroyMenu)>(L"user32.dll", "DestroyMenu");
  int(WINAPI* menuCount)(HMENU) = systemFunction<decltype(menuCount)>(L"user32.dll", "GetMenuItemCount");
  BOOL(WINAPI* menuItem)(HMENU, UINT, BOOL, LPMENUITEMINFOW) =
      systemFunction<decltype(menuItem)>(L"user32.dll", "GetMenuItemInfoW");
  bool complete() const {
    return init && uninit && free && idListOf && idListSize && combine && desktop && specialFolder &&
           bindToParent && strRetText && createMenu && destroyMenu && menuCount && menuItem;
  }
};

// The table is built once, on the first call, and shared afterwards; C++ makes that first
// construction thread-safe.
const Calls& calls() {
  static const Calls c;
  return c;
}

// Copies ILGetSize bytes, which include the list's terminating entry, so the copy can go back to
// the shell after the shell's own list is freed.
std::string bytesOf(PCUIDLIST_RELATIVE list) {
  return std::string(reinterpret_cast<const char*>(list), calls().idListSize(list));
}

// One column of an item's details, as the Recycle Bin shows it: 0 its name, 1 its original
// folder.
std::wstring detail(IShellFolder2* bin, PCUITEMID_CHILD child, UINT column) {
  SHELLDETAILS d{};
  wchar_t text[MAX_PATH * 2] = {};
  // A failed lookup or text conversion gives an empty text rather than an error.
  if (FAILED(bin->GetDetailsOf(child, column, &d)) || FAILED(calls().strRetText(&d.str, child, text, MAX_PATH * 2)))
    return {};
  return text;
}

// The item's name as shown: with its extension, or without it where Explorer hides known
// extensions.
bool sameName(const std::wstring& shown, const std::string& name) {
  // Both sides are compared through pathKey. For name "report.txt", a shown "report.txt" matches
  // the first test and a shown "report" matches the second, cut at the last dot. For ".bashrc" the
  // dot is at 0, so it is compared only whole, never as an empty stem.
  const std::string text = toUtf8(shown);
  if (pathKey(text) == pathKey(name)) return true;
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 && pathKey(text) == pathKey(name.substr(0, dot));
}

std::wstring withoutMnemonic(const wchar_t* text) {
  // Drops every '&' and lowers each character, so "&Restore" becomes "restore".
  std::wstring out;
  for (const wchar_t* c = text; *c; ++c)
    if (*c != L'&') out += wchar_t(std::towlower(*c));
  return out;
}

// The command offset of the item's Restore, or -1.
int restoreOffset(IContextMenu* menu, HMENU popup, UINT first) {
  // Items whose id lies below `first` carry none of this menu's commands and are skipped. Once any
  // item names a verb, text no longer decides: Restore is found only by its verb. With no verbs at
  // all, the last item reading "restore" wins.
  const Calls& c = calls();
  int byText = -1;
  bool verbs = false;
  for (int i = 0, n = c.menuCount(popup); i < n; ++i) {
    wchar_t text[128] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_STRING;
    info.dwTypeData = text;
    // One of the 128 characters is kept for the terminator.
    info.cch = 127;
    if (!c.menuItem(popup, UINT(i), TRUE, &info) || info.wID < first) continue;
    const UINT offset = info.wID - first;
    char verb[64] = {};
    if (SUCCEEDED(menu->GetCommandString(offset, GCS_VERBA, nullptr, verb, sizeof verb)) && verb[0]) {
      verbs = true;
      if (std::string(verb) == "undelete") return int(offset);
    }
    if (withoutMnemonic(text) == L"restore") byText = int(offset);
  }
  return verbs ? -1 : byText;
}

}  // namespace

Apartment::Apartment() {
  const Calls& c = calls();
  // The thread gets a single-threaded apartment. mine_ is set on any success, S_FALSE included
  // (the thread already had such an apartment), since every successful initialisation must be
  // matched by one CoUninitialize.
  mine_ = c.init && SUCCEEDED(c.init(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
}

Apartment::~Apartment() {
  if (mine_) calls().uninit();
}

std::string idListBytes(IShellItem* item) {
  const Calls& c = calls();
  PIDLIST_ABSOLUTE list = nullptr;
  // Empty for a null item, a missing call or a failed lookup. The shell's list is freed after
  // copying, so the bytes are all that remain.
  if (!c.complete() || !item || FAILED(c.idListOf(item, &list)) || !list) return {};
  std::string bytes = bytesOf(list);
  c.free(list);
  return bytes;
}

// Walks every Recycle Bin item, hidden ones included, keeping those whose column 1 equals the
// path's folder and whose column 0 passes sameName. Each match is stored as a whole list, the
// bin's list combined with the child's, so restoreRecycled can bind it from the desktop. Any
// failure while setting up gives an empty result.
std::vector<std::string> recycledFrom(const std::string& path) {
  const Calls& c = calls();
  std::vector<std::string> found;
  if (!c.complete()) return found;
  IShellFolder* desktop = nullptr;
  PIDLIST_ABSOLUTE binList = nullptr;
  IShellFolder2* bin = nullptr;
  IEnumIDList* items = nullptr;
  // EnumObjects is compared with S_OK, not SUCCEEDED: its S_FALSE means there is nothing to
  // enumerate and may leave items null.
  if (SUCCEEDED(c.desktop(&desktop)) && SUCCEEDED(c.specialFolder(nullptr, CSIDL_BITBUCKET, &binList)) &&
      SUCCEEDED(desktop->BindToObject(binList, nullptr, __uuidof(IShellFolder2), reinterpret_cast<void**>(&bin))) &&
      bin->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN, &items) == S_OK) {
    const std::string name = baseName(path), folder = pathKey(dirName(path));
    PITEMID_CHILD child = nullptr;
    ULONG got = 0;
    while (items->Next(1, &child, &got) == S_OK && got == 1) {
      if (pathKey(toUtf8(detail(bin, child, 1))) == folder && sameName(detail(bin, child, 0), name)) {
        if (PIDLIST_ABSOLUTE whole = c.combine(binList, child)) {
          found.push_back(bytesOf(whole));
          c.free(whole);
        }
      }
      // Each child is freed whether or not it matched, because ILCombine made its own copy.
      c.free(child);
    }
  }
  // Each pointer is checked because any step of the setup may have failed.
  if (items) items->Release();
  if (bin) bin->Release();
  if (binList) c.free(binList);
  if (desktop) desktop->Release();
  return found;
}

HRESULT restoreRecycled(const std::string& idList) {
  const Calls& c = calls();
  // E_NOTIMPL here, and when the menu has no Restore, is what restoreFromTrash reads as the
  // shell's Restore being unavailable.
  if (idList.empty() || !c.complete()) return E_NOTIMPL;
  Apartment apartment;
  IShellFolder* parent = nullptr;
  PCUITEMID_CHILD child = nullptr;
  // The bytes are read as an absolute list, as idListBytes and recycledFrom make them. child
  // points into those bytes, so idList must outlive its use.
  HRESULT hr = c.bindToParent(reinterpret_cast<PCIDLIST_ABSOLUTE>(idList.data()), __uuidof(IShellFolder),
                              reinterpret_cast<void**>(&parent), &child);
  if (FAILED(hr)) return hr;
  IContextMenu* menu = nullptr;
  hr = parent->GetUIObjectOf(nullptr, 1, &child, __uuidof(IContextMenu), nullptr, reinterpret_cast<void**>(&menu));
  parent->Release();
  if (FAILED(hr)) return hr;
  // Ids start at 1, so an item's offset is its id minus 1: Restore at id 5 is offset 4, passed
  // through MAKEINTRESOURCEA as a command offset rather than as verb text.
  constexpr UINT kFirst = 1;
  if (HMENU popup = c.createMenu()) {
    hr = menu->QueryContextMenu(popup, 0, kFirst, 0x7FFF, CMF_NORMAL);
    if (SUCCEEDED(hr)) {
      const int offset = restoreOffset(menu, popup, kFirst);
      if (offset < 0) {
        hr = E_NOTIMPL;
      } else {
        CMINVOKECOMMANDINFO invoke{};
        invoke.cbSize = sizeof invoke;
        // The shell is asked to show no window or UI of its own. Its answer is returned, but that
        // answer alone does not show the file is back.
        invoke.fMask = CMIC_MASK_FLAG_NO_UI;
        invoke.lpVerb = MAKEINTRESOURCEA(offset);
        invoke.nShow = SW_HIDE;
        hr = menu->InvokeCommand(&invoke);
      }
    }
    // The popup is destroyed whether or not a command was found or run.
    c.destroyMenu(popup);
  } else {
    hr = E_OUTOFMEMORY;
  }
  menu->Release();
  return hr;
}

// Put back through the Recycle Bin, as its own Restore puts it back, decided by the file being
// back in its place. Where the shell reported the recycled file, it is looked at first.
std::optional<MoveFailure> restoreFromTrash(const TrashPlace& place, const RestoreTarget& target) {
  const std::string& original = target.original;
  // An empty shellItem leaves nothing to restore by. isTheFile needs the same size and
  // modification time, plus the same volume and index unless place.index is 0.
  if (place.shellItem.empty()) return MoveFailure{FailureKind::NotRestored, ERROR_NOT_SUPPORTED};
  const auto isTheFile = [&](const EntryStatus& e) {
    return e.presence == Presence::Here && e.type == EntryType::File && e.size == place.size &&
           e.mtimeNs == place.mtimeNs &&
           (place.index == 0 || (e.identity.volume == place.volume && e.identity.index == place.index));
  };
  // When the recycled file's own path is known, it is checked first: gone means NotInTrash,
  // different means ChangedInTrash. A taken original place is refused before the shell is asked at
  // all.
  if (!place.file.empty()) {
    const EntryStatus inBin = entryStatus(place.file);
    if (inBin.presence == Presence::Gone || inBin.presence == Presence::FolderGone)
      return MoveFailure{FailureKind::NotInTrash};
    if (!isTheFile(inBin)) return MoveFailure{FailureKind::ChangedInTrash};
  }
  if (entryStatus(original).presence == Presence::Here) return MoveFailure{FailureKind::PlaceTaken};
  // The Recycle Bin's Restore makes a folder that is gone again; made here too, so that a
  // shell that does not is no reason to fail.
  static const auto makeFolders =
      systemFunction<int(WINAPI*)(HWND, LPCWSTR, const SECURITY_ATTRIBUTES*)>(L"shell32.dll", "SHCreateDirectoryExW");
  // The result is ignored: a folder that cannot be made is left to the shell's Restore and to the
  // check afterwards.
  if (makeFolders) makeFolders(nullptr, systemPath(dirName(original)).c_str(), nullptr);
  const HRESULT hr = restoreRecycled(place.shellItem);
  const EntryStatus back = entryStatus(original);
  // Success rests only on the file at the original path, whatever hr says.
  if (isTheFile(back)) return std::nullopt;
  // Something came back that is not the file that went: it changed in the Recycle Bin.
  if (back.presence == Presence::Here) return MoveFailure{FailureKind::ChangedInTrash};
  // When the shell could not restore, or the recycled file is unknown, a fresh enumeration tells
  // whether the item is still in the bin; if not, NotInTrash. Otherwise NotRestored carries hr,
  // or, when hr succeeded, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), which is 0x80070002.
  if (hr == E_NOTIMPL || place.file.empty()) {
    // Without the shell's Restore, or without knowing the recycled file: is it still there?
    Apartment apartment;
    const auto still = recycledFrom(original);
    if (std::find(still.begin(), still.end(), place.shellItem) == still.end()) return MoveFailure{FailureKind::NotInTrash};
  }
  return MoveFailure{FailureKind::NotRestored, uint64_t(uint32_t(FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)))};
}

void restoreAll(std::vector<TrashRestore>& restores) {
  // Each entry gets its own outcome, in order; one failure does not stop the rest.
  for (TrashRestore& r : restores) r.failure = restoreFromTrash(r.place, r.target);
}

}  // namespace fd

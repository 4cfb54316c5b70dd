// Moving one file to the Recycle Bin, and never deleting it for good. The shell's file
// operation object recycles it; a progress sink refuses the item when the shell would delete
// it instead (a file too big for the Recycle Bin), which the older shell call does silently.
#include "platform/recycle_windows.h"

#include <shellapi.h>
#include <sherrors.h>

#include "core/paths.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/system_library_windows.h"
#include "platform/utf16_windows.h"

namespace fd {

namespace {

// Whether the volume that holds the path is a fixed drive, whose Recycle Bin takes it.
bool onFixedDrive(const std::string& path, DriveTypeOf driveType) {
  static const auto volumeOf = systemFunction<BOOL(WINAPI*)(LPCWSTR, LPWSTR, DWORD)>(
      L"kernel32.dll", "GetVolumePathNameW");
  if (!volumeOf || !driveType) return false;
  const std::wstring wide = systemPath(path);
  std::wstring root(wide.size() + 2, L'\0');
  if (!volumeOf(wide.c_str(), root.data(), DWORD(root.size()))) return false;
  return driveType(root.c_str()) == DRIVE_FIXED;
}

struct ComCalls {
  HRESULT(WINAPI* init)(LPVOID, DWORD) = systemFunction<decltype(init)>(L"ole32.dll", "CoInitializeEx");
  void(WINAPI* uninit)() = systemFunction<decltype(uninit)>(L"ole32.dll", "CoUninitialize");
  HRESULT(WINAPI* create)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*) =
      systemFunction<decltype(create)>(L"ole32.dll", "CoCreateInstance");
  HRESULT(WINAPI* itemOf)(PCWSTR, IBindCtx*, REFIID, void**) =
      systemFunction<decltype(itemOf)>(L"shell32.dll", "SHCreateItemFromParsingName");
  bool complete() const { return init && uninit && create && itemOf; }
};

// The file operation object's class, without linking the system's GUID library.
constexpr CLSID kFileOperation = {0x3ad05575, 0x8857, 0x4850, {0x92, 0x77, 0x11, 0xb8, 0x5b, 0xdb, 0x8e, 0x09}};

struct ShellMove {
  bool available = true;  // false: the shell has no file operation object that deletes
  std::optional<MoveFailure> failure;
  bool verified = false;  // the shell said where the file went, and it is the checked file
  TrashPlace place;       // where, when verified
};

struct ShellCalls {
  HRESULT(WINAPI* idListOf)(IUnknown*, PIDLIST_ABSOLUTE*) =
      systemFunction<decltype(idListOf)>(L"shell32.dll", "SHGetIDListFromObject");
  HRESULT(WINAPI* itemOfIdList)(PCIDLIST_ABSOLUTE, REFIID, void**) =
      systemFunction<decltype(itemOfIdList)>(L"shell32.dll", "SHCreateItemFromIDList");
  UINT(WINAPI* idListSize)(PCUIDLIST_RELATIVE) = systemFunction<decltype(idListSize)>(L"shell32.dll", "ILGetSize");
  void(WINAPI* free)(LPVOID) = systemFunction<decltype(free)>(L"ole32.dll", "CoTaskMemFree");
  bool complete() const { return idListOf && itemOfIdList && idListSize && free; }
};

const ShellCalls& shellCalls() {
  static const ShellCalls calls;
  return calls;
}

// The item's identifier list as bytes, which outlive the item and the apartment.
std::string idListBytes(IShellItem* item) {
  const ShellCalls& calls = shellCalls();
  PIDLIST_ABSOLUTE list = nullptr;
  if (!calls.complete() || FAILED(calls.idListOf(item, &list)) || !list) return {};
  std::string bytes(reinterpret_cast<const char*>(list), calls.idListSize(list));
  calls.free(list);
  return bytes;
}

// The same object, as far as the system tells: its identity where known, else size and time.
bool sameObject(const EntryStatus& a, const EntryStatus& b) {
  if (a.presence != Presence::Here || b.presence != Presence::Here || a.type != b.type) return false;
  if (a.size != b.size || a.mtimeNs != b.mtimeNs) return false;
  if (a.identity.known != b.identity.known) return false;
  return !a.identity.known || (a.identity.volume == b.identity.volume && a.identity.index == b.identity.index);
}

std::string fileSystemPath(IShellItem* item) {
  PWSTR name = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name)) || !name) return {};
  static const auto free = systemFunction<void(WINAPI*)(LPVOID)>(L"ole32.dll", "CoTaskMemFree");
  std::string out = toUtf8(name);
  if (free) free(name);
  return out;
}

// Where the shell reports what it recycled, that must be what was checked: else it goes back.
std::optional<MoveFailure> verifyRecycled(IShellItem* recycled, const std::string& path, const EntryStatus& checked) {
  const std::string place = fileSystemPath(recycled);
  const EntryStatus arrived = place.empty() ? EntryStatus{} : entryStatus(place);
  if (sameObject(arrived, checked)) return std::nullopt;
  restoreRecycled(recycled);
  // Decided by the object being back in its place, not by the shell's word.
  if (sameObject(entryStatus(path), arrived)) return MoveFailure{FailureKind::Changed};
  return MoveFailure{FailureKind::NotPutBack, place.empty() ? std::string("Geri Dönüşüm Kutusu") : place};
}

ShellMove moveWithFileOperation(const std::string& path, const EntryStatus& checked) {
  static const ComCalls com;
  if (!com.complete()) return {false, std::nullopt, false, {}};
  // Only a successful initialisation is undone: undoing someone else's would tear down
  // their apartment.
  const bool apartment = SUCCEEDED(com.init(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
  IFileOperation* op = nullptr;
  IShellItem* item = nullptr;
  ShellMove out;
  HRESULT hr = com.create(kFileOperation, nullptr, CLSCTX_ALL, __uuidof(IFileOperation), reinterpret_cast<void**>(&op));
  if (FAILED(hr)) {
    out.available = false;
  } else if (FAILED(hr = com.itemOf(systemPath(path).c_str(), nullptr, __uuidof(IShellItem),
                                    reinterpret_cast<void**>(&item)))) {
    out.failure = shellFailure(uint32_t(hr));
  } else {
    // Recycling on delete by flag needs Windows 8; Windows 7 recycles on "allow undo" alone.
    if (FAILED(op->SetOperationFlags(FOF_NO_UI | FOF_ALLOWUNDO | FOFX_RECYCLEONDELETE)))
      op->SetOperationFlags(FOF_NO_UI | FOF_ALLOWUNDO);
    RecycleSink sink;
    hr = op->DeleteItem(item, &sink);
    if (SUCCEEDED(hr)) hr = op->PerformOperations();
    BOOL aborted = FALSE;
    op->GetAnyOperationsAborted(&aborted);
    if (hr == E_NOTIMPL)
      out.available = false;
    else if (sink.refused)
      out.failure = MoveFailure{FailureKind::DoesNotFit};
    else if (FAILED(hr) || FAILED(sink.itemResult))
      out.failure = shellFailure(uint32_t(FAILED(sink.itemResult) ? sink.itemResult : hr));
    else if (aborted)
      out.failure = MoveFailure{FailureKind::Cancelled};
    else if (sink.recycled) {
      out.failure = verifyRecycled(sink.recycled, path, checked);
      out.verified = !out.failure;
      if (out.verified) {
        out.place.file = fileSystemPath(sink.recycled);
        out.place.shellItem = idListBytes(sink.recycled);
        out.place.volume = checked.identity.volume;
        out.place.index = checked.identity.index;
        out.place.size = checked.size;
        out.place.mtimeNs = checked.mtimeNs;
      }
    }
  }
  if (item) item->Release();
  if (op) op->Release();
  if (apartment) com.uninit();
  return out;
}

}  // namespace

HRESULT RecycleSink::PreDeleteItem(DWORD flags, IShellItem*) {
  if (flags & TSF_DELETE_RECYCLE_IF_POSSIBLE) return S_OK;
  refused = true;  // the shell would delete it for good
  return HRESULT_FROM_WIN32(ERROR_CANCELLED);
}

RecycleSink::~RecycleSink() {
  if (recycled) recycled->Release();
}

HRESULT RecycleSink::PostDeleteItem(DWORD, IShellItem*, HRESULT result, IShellItem* created) {
  itemResult = result;
  if (created && !recycled) {
    created->AddRef();
    recycled = created;
  }
  return S_OK;
}

// The Recycle Bin's context menu for the item, and its "undelete" command.
HRESULT restoreRecycled(IShellItem* recycled) {
  static const auto createMenu = systemFunction<HMENU(WINAPI*)()>(L"user32.dll", "CreatePopupMenu");
  static const auto destroyMenu = systemFunction<BOOL(WINAPI*)(HMENU)>(L"user32.dll", "DestroyMenu");
  // BHID_SFUIObject, without linking the system's GUID library.
  static constexpr GUID kUiObject = {0x3981e225, 0xf559, 0x11d3, {0x8e, 0x3a, 0x00, 0xc0, 0x4f, 0x68, 0x37, 0xd5}};
  if (!recycled || !createMenu || !destroyMenu) return E_NOTIMPL;
  IContextMenu* menu = nullptr;
  HRESULT hr = recycled->BindToHandler(nullptr, kUiObject, __uuidof(IContextMenu), reinterpret_cast<void**>(&menu));
  if (FAILED(hr)) return hr;
  if (HMENU popup = createMenu()) {
    hr = menu->QueryContextMenu(popup, 0, 1, 0x7FFF, CMF_NORMAL);
    if (SUCCEEDED(hr)) {
      CMINVOKECOMMANDINFO invoke{};
      invoke.cbSize = sizeof invoke;
      invoke.fMask = CMIC_MASK_FLAG_NO_UI;
      invoke.lpVerb = "undelete";
      invoke.nShow = SW_HIDE;
      hr = menu->InvokeCommand(&invoke);
    }
    destroyMenu(popup);
  } else {
    hr = E_OUTOFMEMORY;
  }
  menu->Release();
  return hr;
}

HRESULT RecycleSink::QueryInterface(REFIID riid, void** out) {
  if (riid == __uuidof(IUnknown) || riid == __uuidof(IFileOperationProgressSink)) {
    *out = static_cast<IFileOperationProgressSink*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

MoveFailure shellFailure(uint32_t code) {
  const HRESULT hr = HRESULT(code);
  switch (hr) {
    case COPYENGINE_E_RECYCLE_SIZE_TOO_BIG:
    case COPYENGINE_E_RECYCLE_FORCE_NUKE:
      return {FailureKind::DoesNotFit};
    case COPYENGINE_E_RECYCLE_BIN_NOT_FOUND:
      return {FailureKind::NoTrash};
    case COPYENGINE_E_RECYCLE_PATH_TOO_LONG:
    case COPYENGINE_E_PATH_TOO_DEEP_SRC:
      return {FailureKind::NameTooLong};
    case COPYENGINE_E_ACCESS_DENIED_SRC:
      return {FailureKind::NoPermission};
    case COPYENGINE_E_DISK_FULL:
      return {FailureKind::TrashFull};
    case COPYENGINE_E_USER_CANCELLED:
    case COPYENGINE_E_CANCELLED:
    case E_ABORT:
      return {FailureKind::Cancelled};
    default:
      break;
  }
  // A system error code, plain or as an HRESULT.
  const uint32_t system = HRESULT_FACILITY(hr) == FACILITY_WIN32 && FAILED(hr) ? uint32_t(HRESULT_CODE(hr)) : code;
  switch (system) {
    case ERROR_ACCESS_DENIED: return {FailureKind::NoPermission};
    case ERROR_FILENAME_EXCED_RANGE: return {FailureKind::NameTooLong};
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return {FailureKind::TrashFull};
    case ERROR_CANCELLED: return {FailureKind::Cancelled};
    default: return {FailureKind::Other, code};
  }
}

std::optional<MoveFailure> recycleWith(const std::string& path, ShFileOperation op, DriveTypeOf driveType) {
  if (!onFixedDrive(path, driveType)) return MoveFailure{FailureKind::NoTrash};
  // A list of names, each zero-terminated, ended by an empty one: here exactly one name.
  std::wstring from = toUtf16(path);
  from.push_back(L'\0');  // c_str() adds the second zero
  shFileOp rec;
  rec.Func = kFoDelete;
  rec.From = from.c_str();
  rec.Flags = kRecycleFlags;
  const int code = op ? op(&rec) : int(ERROR_PROC_NOT_FOUND);
  if (code != 0) return shellFailure(uint32_t(code));
  if (rec.Aborted != 0) return MoveFailure{FailureKind::Cancelled};
  // Success is the file's absence, not the shell's word alone.
  if (statPath(path)) return MoveFailure{FailureKind::StillThere};
  return std::nullopt;
}

std::optional<MoveFailure> recycle(const std::string& path, const MoveCheck& check, TrashPlace* place) {
  static const auto op = systemFunction<ShFileOperation>(L"shell32.dll", "SHFileOperationW");
  static const auto driveType = systemFunction<DriveTypeOf>(L"kernel32.dll", "GetDriveTypeW");
  if (!onFixedDrive(path, driveType)) return MoveFailure{FailureKind::NoTrash};
  // The shell takes the file by its path: checked as late as that allows.
  const EntryStatus checked = entryStatus(path);
  if (check)
    if (auto refused = check(checked)) return refused;
  const ShellMove moved = moveWithFileOperation(path, checked);
  if (!moved.available) return recycleWith(path, op, driveType);
  if (moved.failure) return moved.failure;
  // The checked file arrived in the Recycle Bin: what stands at its path now is someone
  // else's. Without that word from the shell, success is the file's absence.
  if (!moved.verified && statPath(path)) return MoveFailure{FailureKind::StillThere};
  if (place) *place = moved.place;
  return std::nullopt;
}

// Where the shell said where the file went: its own Restore on that item, decided by the
// file being back. Where it did not (the older shell call), there is nothing to restore from.
std::optional<MoveFailure> restoreFromTrash(const TrashPlace& place, const std::string& original) {
  if (place.shellItem.empty()) return MoveFailure{FailureKind::NotRestored, ERROR_NOT_SUPPORTED};
  const EntryStatus inBin = entryStatus(place.file);
  if (inBin.presence == Presence::Gone || inBin.presence == Presence::FolderGone)
    return MoveFailure{FailureKind::NotInTrash};
  const auto isTheFile = [&](const EntryStatus& e) {
    return e.presence == Presence::Here && e.type == EntryType::File && e.size == place.size &&
           e.mtimeNs == place.mtimeNs &&
           (place.index == 0 || (e.identity.volume == place.volume && e.identity.index == place.index));
  };
  if (!isTheFile(inBin)) return MoveFailure{FailureKind::ChangedInTrash};
  if (entryStatus(original).presence == Presence::Here) return MoveFailure{FailureKind::PlaceTaken};
  // The Recycle Bin's Restore makes a folder that is gone again; made here too, so that an
  // older shell that does not is no reason to fail.
  static const auto makeFolders =
      systemFunction<int(WINAPI*)(HWND, LPCWSTR, const SECURITY_ATTRIBUTES*)>(L"shell32.dll", "SHCreateDirectoryExW");
  if (makeFolders) makeFolders(nullptr, systemPath(dirName(original)).c_str(), nullptr);

  static const ComCalls com;
  const ShellCalls& calls = shellCalls();
  if (!com.complete() || !calls.complete()) return MoveFailure{FailureKind::NotRestored, ERROR_PROC_NOT_FOUND};
  const bool apartment = SUCCEEDED(com.init(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
  IShellItem* item = nullptr;
  const auto* list = reinterpret_cast<PCIDLIST_ABSOLUTE>(place.shellItem.data());
  HRESULT hr = calls.itemOfIdList(list, __uuidof(IShellItem), reinterpret_cast<void**>(&item));
  if (SUCCEEDED(hr)) {
    hr = restoreRecycled(item);
    item->Release();
  }
  if (apartment) com.uninit();
  if (isTheFile(entryStatus(original))) return std::nullopt;
  return MoveFailure{FailureKind::NotRestored, uint64_t(uint32_t(FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)))};
}

}  // namespace fd

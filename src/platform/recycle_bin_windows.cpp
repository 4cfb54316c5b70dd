// Moving one file to the Recycle Bin, and never deleting it for good. The shell's file
// operation object recycles it; a progress sink refuses the item when the shell would delete
// it instead (a file too big for the Recycle Bin), which the older shell call does silently.
#include "platform/recycle_windows.h"

#include <shellapi.h>
#include <sherrors.h>

#include <algorithm>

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
  HRESULT(WINAPI* create)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*) =
      systemFunction<decltype(create)>(L"ole32.dll", "CoCreateInstance");
  HRESULT(WINAPI* itemOf)(PCWSTR, IBindCtx*, REFIID, void**) =
      systemFunction<decltype(itemOf)>(L"shell32.dll", "SHCreateItemFromParsingName");
  bool complete() const { return create && itemOf; }
};

// The file operation object's class, without linking the system's GUID library.
constexpr CLSID kFileOperation = {0x3ad05575, 0x8857, 0x4850, {0x92, 0x77, 0x11, 0xb8, 0x5b, 0xdb, 0x8e, 0x09}};

struct ShellMove {
  bool available = true;  // false: the shell has no file operation object that deletes
  std::optional<MoveFailure> failure;
  bool verified = false;  // the shell said where the file went, and it is the checked file
  TrashPlace place;       // where, when verified
};

// What the file was, and the Recycle Bin item it became (none where it cannot be told).
TrashPlace placeOf(const EntryStatus& checked, std::string item) {
  TrashPlace place;
  place.shellItem = std::move(item);
  place.volume = checked.identity.volume;
  place.index = checked.identity.known ? checked.identity.index : 0;
  place.size = checked.size;
  place.mtimeNs = checked.mtimeNs;
  return place;
}

// The one item of `after` that is not in `before`; none when that is not one.
std::string newItem(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::string found;
  for (const auto& item : after) {
    if (std::find(before.begin(), before.end(), item) != before.end()) continue;
    if (!found.empty()) return {};
    found = item;
  }
  return found;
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
  restoreRecycled(idListBytes(recycled));
  // Decided by the object being back in its place, not by the shell's word.
  if (sameObject(entryStatus(path), arrived)) return MoveFailure{FailureKind::Changed};
  return MoveFailure{FailureKind::NotPutBack, place.empty() ? std::string("Geri Dönüşüm Kutusu") : place};
}

ShellMove moveWithFileOperation(const std::string& path, const EntryStatus& checked) {
  static const ComCalls com;
  if (!com.complete()) return {false, std::nullopt, false, {}};
  Apartment apartment;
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
        out.place = placeOf(checked, idListBytes(sink.recycled));
        out.place.file = fileSystemPath(sink.recycled);
      }
    }
  }
  if (item) item->Release();
  if (op) op->Release();
  return out;
}

}  // namespace

// The shell's move with the check just before it and the verification after it.
static std::optional<MoveFailure> recycleChecked(const std::string& path, const MoveCheck& check, TrashPlace* place);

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

std::optional<MoveFailure> recycle(const std::string& path, const MoveCheck& check, TrashPlace* place,
                                   const ArrivalCheck& arrived) {
  TrashPlace where;
  if (auto failure = recycleChecked(path, check, &where)) return failure;
  if (arrived)
    if (auto back = arrived()) {
      // Put back through the Recycle Bin, as an undo puts it back.
      if (restoreFromTrash(where, {path, {}, {}}))
        return MoveFailure{FailureKind::NotPutBack, where.file.empty() ? std::string("Geri Dönüşüm Kutusu") : where.file};
      return back;
    }
  if (place) *place = std::move(where);
  return std::nullopt;
}

void recycleAll(std::vector<TrashMove>& moves) {
  for (TrashMove& m : moves) m.failure = recycle(m.path, m.check, &m.place, m.arrived);
}

static std::optional<MoveFailure> recycleChecked(const std::string& path, const MoveCheck& check, TrashPlace* place) {
  static const auto op = systemFunction<ShFileOperation>(L"shell32.dll", "SHFileOperationW");
  static const auto driveType = systemFunction<DriveTypeOf>(L"kernel32.dll", "GetDriveTypeW");
  if (!onFixedDrive(path, driveType)) return MoveFailure{FailureKind::NoTrash};
  // The shell takes the file by its path: checked as late as that allows.
  const EntryStatus checked = entryStatus(path);
  if (check)
    if (auto refused = check(checked)) return refused;
  const ShellMove moved = moveWithFileOperation(path, checked);
  if (!moved.available) {
    // The older shell call says nothing of where the file went: the Recycle Bin's item that
    // came from this path and was not there before is it.
    const std::vector<std::string> before = recycledFrom(path);
    if (auto failure = recycleWith(path, op, driveType)) return failure;
    if (place) *place = placeOf(checked, newItem(before, recycledFrom(path)));
    return std::nullopt;
  }
  if (moved.failure) return moved.failure;
  // The checked file arrived in the Recycle Bin: what stands at its path now is someone
  // else's. Without that word from the shell, success is the file's absence.
  if (!moved.verified && statPath(path)) return MoveFailure{FailureKind::StillThere};
  if (place) *place = moved.place;
  return std::nullopt;
}

}  // namespace fd

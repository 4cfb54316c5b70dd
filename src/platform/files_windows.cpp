#include <windows.h>

#include <algorithm>

#include "core/paths.h"
#include "platform/cloud_files_windows.h"
#include "platform/file_time_windows.h"
#include "platform/files.h"
#include "platform/utf16_windows.h"

namespace fd {

namespace {

FileStatus fromInfo(DWORD attributes, DWORD sizeHigh, DWORD sizeLow, const FILETIME& written) {
  FileStatus s;
  s.isDir = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  s.size = s.isDir ? 0 : int64_t((uint64_t(sizeHigh) << 32) | sizeLow);
  s.mtimeNs = unixNanosFromFileTime(written.dwLowDateTime, written.dwHighDateTime);
  s.onlineOnly = !s.isDir && isOnlineOnly(attributes);
  return s;
}

// The volume serial number and file index, with the change time, which only the extended
// query gives. File systems that keep no change time (FAT) leave the identity unknown.
FileIdentity identityOfInfo(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info) {
  FileIdentity id;
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) || basic.ChangeTime.QuadPart == 0)
    return id;
  id.volume = info.dwVolumeSerialNumber;
  id.index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.changeNs = unixNanosFromFileTime(basic.ChangeTime.LowPart, uint32_t(basic.ChangeTime.HighPart));
  id.known = true;
  return id;
}

std::optional<FileStatus> statusOfHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
  FileStatus s = fromInfo(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow,
                          info.ftLastWriteTime);
  s.identity = identityOfInfo(h, info);
  return s;
}

// Every sharing mode, so that the program never gets in the way of another one that has the
// file open, renames or deletes it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

std::optional<FileStatus> statPath(const std::string& path) {
  const std::wstring w = systemPath(path);
  // Opening the entry follows links to their target; folders open with backup semantics.
  HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    auto s = statusOfHandle(h);
    CloseHandle(h);
    return s;
  }
  // Some entries cannot be opened even for their attributes (the paging file, for one):
  // the folder's own record of them still answers.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return fromInfo(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
                  data.ftLastWriteTime);
}

std::optional<FileStatus> openedStatus(const std::string& path, bool* gone) {
  HANDLE h = CreateFileW(systemPath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (gone) *gone = h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND;
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  auto s = statusOfHandle(h);
  CloseHandle(h);
  return s;
}

std::optional<FileIdentity> identityOf(const std::string& path) {
  HANDLE h = CreateFileW(systemPath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  auto s = statusOfHandle(h);
  CloseHandle(h);
  if (!s) return std::nullopt;
  return s->identity;
}

namespace {

// The folder a handle is open on, by volume serial number and file index: the identity every
// name of it shares (a mapped drive letter, a junction, a short name).
FolderIdentity folderIdentityOfHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  const uint64_t index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  if (index == 0) return {};  // a share that reports no file index
  return {info.dwVolumeSerialNumber, index, true};
}

HANDLE openFolder(const std::string& folder) {
  return CreateFileW(systemPath(folder).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

FolderIdentity folderIdentityOf(const std::string& folder) {
  HANDLE h = openFolder(folder);
  if (h == INVALID_HANDLE_VALUE) return {};
  const FolderIdentity id = folderIdentityOfHandle(h);
  CloseHandle(h);
  return id;
}

EntryStatus entryStatus(const std::string& path) {
  EntryStatus e;
  const std::string dir = dirName(path);
  HANDLE folder = openFolder(dir);
  if (folder == INVALID_HANDLE_VALUE) {
    if (!missing(GetLastError())) return e;
    e.presence = Presence::FolderGone;
    // A drive letter that is gone leaves no folder above: nothing to tell the volume by.
    for (std::string up = dirName(dir); up != dir; ) {
      HANDLE h = openFolder(up);
      if (h != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
          e.nearestVolume = info.dwVolumeSerialNumber;
        CloseHandle(h);
        break;
      }
      if (!missing(GetLastError())) break;
      const std::string next = dirName(up);
      if (next == up) break;
      up = next;
    }
    return e;
  }
  e.folder = folderIdentityOfHandle(folder);
  CloseHandle(folder);
  // The entry itself: a link or junction is opened as what it is, not followed.
  HANDLE h = CreateFileW(systemPath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) e.presence = Presence::Gone;
    return e;
  }
  const auto s = statusOfHandle(h);
  FILE_ATTRIBUTE_TAG_INFO tag{};
  bool link;
  if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
    // Cloud files are reparse points too, of other tags: they stay files.
    link = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
  } else {
    const DWORD attributes = GetFileAttributesW(systemPath(path).c_str());
    link = attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }
  CloseHandle(h);
  if (!s) return e;
  e.presence = Presence::Here;
  e.type = link ? EntryType::Link : s->isDir ? EntryType::Folder : EntryType::File;
  e.size = s->size;
  e.mtimeNs = s->mtimeNs;
  e.identity = s->identity;
  return e;
}

bool canList(const std::string& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE h = FindFirstFileExW(systemPath(joinPath(folder, "*")).c_str(), FindExInfoBasic, &entry,
                              FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  FindClose(h);
  return true;
}

InputFile::~InputFile() {
  if (h_) CloseHandle(h_);
}

OpenResult InputFile::open(const std::string& path) {
  if (h_) CloseHandle(h_);
  h_ = nullptr;
  // Folders open too (backup semantics), so that a caller learns from status() that it got a
  // folder, as it does elsewhere.
  HANDLE h = CreateFileW(systemPath(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    h_ = h;
    return OpenResult::Ok;
  }
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return OpenResult::NotFound;
    case ERROR_ACCESS_DENIED:
      return OpenResult::Denied;
    default:
      return OpenResult::Failed;
  }
}

std::optional<FileStatus> InputFile::status() const {
  if (!h_) return std::nullopt;
  return statusOfHandle(h_);
}

// One ReadFile moves at most a DWORD's worth; the files read here stay far below that.
static constexpr int64_t kMaxChunk = 1 << 30;

int64_t InputFile::read(void* buf, int64_t n) {
  if (!h_) return -1;
  DWORD got = 0;
  if (!ReadFile(h_, buf, DWORD(std::min(n, kMaxChunk)), &got, nullptr)) {
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return int64_t(got);
}

int64_t InputFile::readAt(int64_t offset, void* buf, int64_t n) {
  if (!h_) return -1;
  // A read at an offset moves the position of a synchronous handle: put it back afterwards.
  LARGE_INTEGER zero{}, pos{};
  if (!SetFilePointerEx(h_, zero, &pos, FILE_CURRENT)) return -1;
  OVERLAPPED at{};
  at.Offset = DWORD(uint64_t(offset));
  at.OffsetHigh = DWORD(uint64_t(offset) >> 32);
  DWORD got = 0;
  const bool ok = ReadFile(h_, buf, DWORD(std::min(n, kMaxChunk)), &got, &at);
  const DWORD err = ok ? 0 : GetLastError();
  SetFilePointerEx(h_, pos, nullptr, FILE_BEGIN);
  if (!ok) return err == ERROR_HANDLE_EOF ? 0 : -1;
  return int64_t(got);
}

}  // namespace fd

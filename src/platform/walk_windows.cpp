#include <windows.h>

#include <algorithm>
#include <vector>

#include "core/paths.h"
#include "platform/cloud_files_windows.h"
#include "platform/file_time_windows.h"
#include "platform/utf16_windows.h"
#include "platform/walk.h"

namespace fd {

namespace {

using Visit = std::function<WalkStep(const WalkEntry&)>;

struct Listed {
  std::string name;  // UTF-8
  bool isDir;
  FileStatus status;
};

// Symbolic links, junctions and volume mount points are name surrogates: they stand for
// another place, possibly on another volume, and are passed over. Other reparse points
// (cloud placeholders, deduplicated files) are the files and folders themselves.
bool isLink(const WIN32_FIND_DATAW& d) {
  return (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         IsReparseTagNameSurrogate(d.dwReserved0);
}

// Lists a folder; false when it cannot be listed (what was listed so far is dropped).
bool listDir(const std::string& dir, std::vector<Listed>& out) {
  std::string pattern = dir;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != ':') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileExW(systemPath(pattern).c_str(), FindExInfoBasic, &d,
                              FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_FILE_NOT_FOUND;  // an empty drive root has no "." entry
  }
  bool ok = true;
  for (;;) {
    const wchar_t* n = d.cFileName;
    const bool dots = n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0));
    if (!dots && !isLink(d)) {
      const bool isDir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      FileStatus st;
      st.isDir = isDir;
      st.size = isDir ? 0 : int64_t((uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
      st.mtimeNs = unixNanosFromFileTime(d.ftLastWriteTime.dwLowDateTime,
                                         d.ftLastWriteTime.dwHighDateTime);
      st.onlineOnly = !isDir && isOnlineOnly(d.dwFileAttributes);
      out.push_back({toUtf8(n), isDir, st});
    }
    if (!FindNextFileW(h, &d)) {
      ok = GetLastError() == ERROR_NO_MORE_FILES;
      break;
    }
  }
  FindClose(h);
  if (!ok) out.clear();
  return ok;
}

// Walks the contents of `dir` (in clean form). Returns false to stop the walk.
bool walkDir(const std::string& dir, const Visit& visit) {
  std::vector<Listed> entries;
  if (!listDir(dir, entries)) {
    WalkEntry e{dir, dir, false, true, true, {}, {}};
    return visit(e) != WalkStep::Stop;
  }
  // Byte order of the UTF-8 names, as on every platform.
  std::sort(entries.begin(), entries.end(),
            [](const Listed& a, const Listed& b) { return a.name < b.name; });
  // One more call per folder: what tells the same folder under two names (a mapped drive
  // letter, a junction given as a root) apart from two folders.
  const FolderIdentity here = folderIdentityOf(dir);

  std::string path;
  for (const auto& en : entries) {
    if (dir == ".") {
      path = en.name;
    } else {
      path.assign(dir);
      if (path.back() != '\\' && path.back() != ':') path += '\\';
      path += en.name;
    }
    WalkEntry e{path, en.name, false, en.isDir, false, {}, here};
    if (!en.isDir) e.status = [st = &en.status]() -> std::optional<FileStatus> { return *st; };
    const WalkStep step = visit(e);
    if (step == WalkStep::Stop) return false;
    if (step == WalkStep::SkipDir) {
      if (en.isDir) continue;
      break;  // skip from a file: stop listing this folder
    }
    if (!en.isDir) continue;
    const std::string subPath = path;
    if (!walkDir(subPath, visit)) return false;
  }
  return true;
}

}  // namespace

// The folder listing brings every file's size and time along: asking for fewer saves nothing.
// Every walk keeps to the root's volume: mounted volumes are reparse points, never followed.
void walkTree(const std::string& root, const Visit& visit, const StatusWanted&, WalkReach) {
  // The root is the folder the user chose: a link there is followed, links below it are not.
  const auto st = statPath(root);
  if (!st) {
    WalkEntry e{root, root, true, false, true, {}, {}};
    visit(e);
    return;
  }
  WalkEntry e{root, root, true, st->isDir, false, {}, folderIdentityOf(dirName(cleanPath(root)))};
  if (!st->isDir) e.status = [&]() -> std::optional<FileStatus> { return st; };
  const WalkStep step = visit(e);
  if (!st->isDir || step != WalkStep::Continue) return;
  walkDir(cleanPath(root), visit);
}

}  // namespace fd

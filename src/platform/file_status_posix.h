#pragma once
// A file's status as the program keeps it, from a POSIX stat record.
#include <sys/stat.h>

#include "platform/files.h"

namespace fd {

inline int64_t nanosOf(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

inline FileIdentity identityFromStat(const struct stat& st) {
  return {uint64_t(st.st_dev), uint64_t(st.st_ino), nanosOf(st.st_ctim), true};
}

inline FolderIdentity folderIdentityFromStat(const struct stat& st) {
  return {uint64_t(st.st_dev), uint64_t(st.st_ino), true};
}

// What an entry is, from its own status (links not followed), found in `folder`.
inline EntryStatus entryFromStat(const struct stat& st, const FolderIdentity& folder) {
  EntryStatus e;
  e.presence = Presence::Here;
  e.type = S_ISREG(st.st_mode)   ? EntryType::File
           : S_ISDIR(st.st_mode) ? EntryType::Folder
           : S_ISLNK(st.st_mode) ? EntryType::Link
                                 : EntryType::Other;
  e.size = int64_t(st.st_size);
  e.mtimeNs = nanosOf(st.st_mtim);
  e.identity = identityFromStat(st);
  e.folder = folder;
  return e;
}

inline FileStatus statusFromStat(const struct stat& st) {
  FileStatus s;
  s.isDir = S_ISDIR(st.st_mode);
  s.size = int64_t(st.st_size);
  s.mtimeNs = nanosOf(st.st_mtim);
  s.identity = identityFromStat(st);
  return s;
}

}  // namespace fd

#pragma once
// A file's status as the program keeps it, from a POSIX stat record.
#include <sys/stat.h>

#include "platform/files.h"

namespace fd {

inline int64_t nanosOf(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

inline FileIdentity identityFromStat(const struct stat& st) {
  return {uint64_t(st.st_dev), uint64_t(st.st_ino), nanosOf(st.st_ctim), true};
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

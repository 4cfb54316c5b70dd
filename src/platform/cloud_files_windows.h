#pragma once
// Cloud files (OneDrive and the other sync providers) that are kept online only: a folder
// listing shows them like any file, but reading one makes the provider download it.
#include <windows.h>

namespace fd {

// True when the attributes say that the content is not on this machine. The recall flags
// are missing from some SDK headers.
inline bool isOnlineOnly(DWORD attributes) {
  constexpr DWORD kRecallOnOpen = 0x00040000, kRecallOnDataAccess = 0x00400000;
  return (attributes & (FILE_ATTRIBUTE_OFFLINE | kRecallOnOpen | kRecallOnDataAccess)) != 0;
}

}  // namespace fd

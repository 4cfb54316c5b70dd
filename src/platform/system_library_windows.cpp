#include "platform/system_library_windows.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <string>

namespace fd {

static HMODULE loadSystemLibrary(const wchar_t* library) {
  static std::mutex mu;
  static std::map<std::wstring, HMODULE> loaded;
  std::lock_guard lock(mu);
  auto it = loaded.find(library);
  if (it != loaded.end()) return it->second;
  // A full path in the system folder: a bare name would also search the program's folder.
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  HMODULE h = nullptr;
  if (n > 0 && n < MAX_PATH) h = LoadLibraryW((std::wstring(dir, n) + L"\\" + library).c_str());
  loaded.emplace(library, h);
  return h;
}

void* systemFunction(const wchar_t* library, const char* name) {
  HMODULE h = loadSystemLibrary(library);
  return h ? reinterpret_cast<void*>(GetProcAddress(h, name)) : nullptr;
}

}  // namespace fd

// Stands in for a browser or the system's URL handler in tests: writes the arguments it was
// started with, one a line after its own path, to %FENDRILO_TEST_RECORD%\<its own name>.txt,
// and ends.
#include <windows.h>

#include <shellapi.h>

#include <string>

static std::string utf8(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

int main() {
  wchar_t dir[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"FENDRILO_TEST_RECORD", dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 1;
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring name = self;
  name = name.substr(name.find_last_of(L'\\') + 1);
  name = name.substr(0, name.rfind(L'.'));

  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::string text = utf8(self) + "\n";
  for (int i = 1; i < argc; ++i) text += utf8(argv[i]) + "\n";

  // Written aside and then renamed, so that a reader never sees half of it.
  const std::wstring target = std::wstring(dir) + L"\\" + name + L".txt";
  const std::wstring part = target + L".part";
  HANDLE h = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr);
  CloseHandle(h);
  return MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}

#include "platform/process_windows.h"

#include <windows.h>

namespace fd {

std::wstring quoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each one is doubled, and
    // the quote itself escaped.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');  // before the closing quote
  out += L'"';
  return out;
}

std::wstring commandLineOf(const std::wstring& program, const std::vector<std::wstring>& args) {
  std::wstring line = quoteArgument(program);
  for (const auto& a : args) line += L" " + quoteArgument(a);
  return line;
}

bool startProcess(const std::wstring& program, std::wstring commandLine, bool hidden) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (hidden) {
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

// The programs that the system itself provides are taken from where it keeps them, never
// from the working folder or a folder on PATH that someone else could write to.
static std::wstring inFolder(UINT(WINAPI* folder)(LPWSTR, UINT), const wchar_t* name) {
  wchar_t dir[MAX_PATH];
  const UINT n = folder(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::wstring(dir, n) + L"\\" + name;
}

std::wstring inSystemFolder(const wchar_t* name) { return inFolder(GetSystemDirectoryW, name); }
std::wstring inWindowsFolder(const wchar_t* name) { return inFolder(GetWindowsDirectoryW, name); }

}  // namespace fd

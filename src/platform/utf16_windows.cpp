/*
 * Converts between the program's UTF-8 and the UTF-16 that Windows takes, each conversion sizing
 * its output with a first call and filling it with a second. It also builds the form of a path
 * that system calls take, and reads environment variables back into UTF-8.
 */
#include "platform/utf16_windows.h"

#include <windows.h>

#include "core/paths.h"

namespace fd {

std::wstring toUtf16(std::string_view utf8) {
  if (utf8.empty()) return {};
  // With a null buffer the call returns the number of UTF-16 units needed; the second call fills
  // exactly that many.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

std::string toUtf8(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::wstring systemPath(const std::string& path) {
  // Folders are limited to 248 units (room for an 8.3 name), files to 260.
  constexpr size_t kClassicLimit = 248;
  // Below the limit the path goes as given, relative or not; only absolute drive and UNC paths get
  // a prefix.
  if (path.size() < kClassicLimit) return toUtf16(path);
  auto isSep = [](char c) { return c == '\\' || c == '/'; };
  const bool drive = path.size() >= 3 && path[1] == ':' && isSep(path[2]);
  // A path that starts "\\?" or "\\." is already in device form and is left as it is.
  const bool unc = path.size() >= 3 && isSep(path[0]) && isSep(path[1]) && path[2] != '?' &&
                   path[2] != '.';
  if (!drive && !unc) return toUtf16(path);
  // Without parsing, "." and ".." would be names: the path must be in clean form.
  const std::string clean = cleanPath(path);
  if (drive) return L"\\\\?\\" + toUtf16(clean);
  // The two leading separators are dropped: "\\srv\share\x" becomes "\\?\UNC\srv\share\x".
  return L"\\\\?\\UNC\\" + toUtf16(std::string_view(clean).substr(2));
}

std::string environmentVariable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(0);
    const DWORD n = GetEnvironmentVariableW(name, value.data(), DWORD(value.size()));
    // Zero means unset, or set but empty; both give an empty string.
    if (n == 0) return {};
    // A result smaller than the buffer is the count of characters written, without the terminator.
    if (n < value.size()) {
      value.resize(n);
      return toUtf8(value);
    }
    value.resize(n);  // n is the size needed, terminator included
  }
}

}  // namespace fd

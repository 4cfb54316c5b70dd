#pragma once
// Paths and texts are UTF-8 inside the program; Windows takes UTF-16 at every system call.
#include <string>
#include <string_view>

namespace fd {

// Invalid UTF-8 becomes U+FFFD, and a lone surrogate of UTF-16 likewise.
std::wstring toUtf16(std::string_view utf8);
std::string toUtf8(std::wstring_view utf16);

// A path as a system call takes it: UTF-16, and with the "\\?\" prefix when it is too long
// for the classic limit of 260 units (absolute paths only; the prefix turns off all parsing).
std::wstring systemPath(const std::string& path);

// The value of an environment variable as UTF-8; empty when unset.
std::string environmentVariable(const wchar_t* name);

}  // namespace fd

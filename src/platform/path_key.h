#pragma once
// The key under which a scan remembers a path it has collected, so that the same file
// reached twice counts once.
#include <string>
#include <string_view>

namespace fd {

// The path itself where file names are case-sensitive; its lower-case form where they are not
// (Windows), so that C:\Fotos\A.jpg and c:\fotos\a.JPG are one file.
std::string pathKey(std::string_view path);

}  // namespace fd

#include "platform/path_key.h"

namespace fd {

// Linux file systems are case-sensitive: photo.jpg and Photo.jpg are two files.
std::string pathKey(std::string_view path) { return std::string(path); }

}  // namespace fd

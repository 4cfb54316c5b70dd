#pragma once
// Folders of this platform's own system, cache and trash data that a scan never enters,
// beyond the names every platform shares.
#include <string_view>

namespace fd {

// `lower` is a folder's own name, lower-cased.
bool isPlatformSkippedDir(std::string_view lower);

}  // namespace fd

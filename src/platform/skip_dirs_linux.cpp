#include <array>

#include "platform/skip_dirs.h"

namespace fd {

// The Linux counterparts of the system, cache and trash folders: per-user caches and
// installed data, the file-system check's folder and the Trash folders of the desktop.
bool isPlatformSkippedDir(std::string_view lower) {
  static constexpr std::array<std::string_view, 4> names = {".cache", ".local", "lost+found", ".trash"};
  for (auto n : names)
    if (n == lower) return true;
  return lower.starts_with(".trash-");
}

}  // namespace fd

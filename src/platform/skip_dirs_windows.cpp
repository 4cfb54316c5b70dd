#include "platform/skip_dirs.h"

namespace fd {

// Windows has its system folders in the shared list already.
bool isPlatformSkippedDir(std::string_view) { return false; }

}  // namespace fd

#include "platform/allocator.h"

namespace fd {

// The Windows heap keeps freed large blocks itself; nothing to set.
void keepLargeBuffers() {}

}  // namespace fd

#include "platform/descriptor_limit.h"

namespace fd {

// Windows has no such limit on sockets.
void raiseDescriptorLimit() {}
void restoreDescriptorLimit() {}

}  // namespace fd

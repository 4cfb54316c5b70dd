#include "platform/net.h"

#include <winsock2.h>

namespace fd {

// Without it another program could bind the same port with SO_REUSEADDR and take over our
// connections; with it a port already held is refused, so that the fallback to a free port
// happens here as it does elsewhere.
void setListenSocketOptions(std::uintptr_t nativeSocket) {
  BOOL yes = TRUE;
  setsockopt(SOCKET(nativeSocket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&yes), sizeof(yes));
}

}  // namespace fd

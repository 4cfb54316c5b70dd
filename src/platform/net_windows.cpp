#include "platform/net.h"

namespace fd {

// Without it another program could bind the same port with SO_REUSEADDR and take over our
// connections; with it a port already held is refused, so that the fallback to a free port
// happens here as it does elsewhere.
void setListenSocketOptions(socket_t sock) {
  BOOL yes = TRUE;
  setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof(yes));
}

}  // namespace fd

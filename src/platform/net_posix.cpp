#include "platform/net.h"

#include <sys/socket.h>

namespace fd {

// SO_REUSEADDR only lets us rebind past TIME_WAIT; without SO_REUSEPORT a port with a live
// listener still fails to bind.
void setListenSocketOptions(std::uintptr_t nativeSocket) {
  int yes = 1;
  setsockopt(int(nativeSocket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

}  // namespace fd

#pragma once
// Listening-socket options, so that a port held by another process is really refused.
#include <cstdint>

namespace fd {

// Takes the socket's native handle (an int on POSIX, a SOCKET on Windows); set after the
// socket is opened and before it is bound.
void setListenSocketOptions(std::uintptr_t nativeSocket);

}  // namespace fd

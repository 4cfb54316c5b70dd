#pragma once
// Socket operations the server needs beyond what Asio offers portably.
#include <cstdint>

namespace fd {

// Takes the socket's native handle (an int on POSIX, a SOCKET on Windows); set after the
// socket is opened and before it is bound.
void setListenSocketOptions(std::uintptr_t nativeSocket);

// Shuts both directions of a connected socket from any thread: a read blocked on it
// returns, and its owner then closes it.
void shutdownSocket(std::uintptr_t nativeSocket);

}  // namespace fd

#pragma once
// Opening the loopback listener and running each request on a task of its own.
namespace httplib {
class Server;
}

namespace fd {

inline constexpr int kPreferredPort = 47821;

// Binds 127.0.0.1 at the preferred port, else at a port the system chooses. Returns the
// port held, or -1 when neither address can be opened.
int bindLoopback(httplib::Server& srv, int preferredPort);

// Every request gets a thread of its own: the folder dialog, the thumbnail slots and the
// deletion block their request by design, and a fixed pool would starve.
void runEachRequestOnItsOwnTask(httplib::Server& srv);

}  // namespace fd

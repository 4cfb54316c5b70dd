#pragma once
// Listening-socket options, so that a port held by another process is really refused.
#include <httplib.h>

namespace fd {

void setListenSocketOptions(socket_t sock);

}  // namespace fd

/*
 * Lifts the descriptor soft limit to the hard limit, keeping the old one for
 * restoreDescriptorLimit to put back.
 */
#include "platform/descriptor_limit.h"

#include <sys/resource.h>

namespace fd {

namespace {
rlimit started{};
bool raised = false;
}  // namespace

void raiseDescriptorLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == lim.rlim_max) return;
  started = lim;
  lim.rlim_cur = lim.rlim_max;
  raised = setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

void restoreDescriptorLimit() {
  // Only after a successful raise; otherwise started was never set.
  if (raised) setrlimit(RLIMIT_NOFILE, &started);
}

}  // namespace fd

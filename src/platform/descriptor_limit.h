#pragma once
// The limit on open descriptors. Every connection holds one, and the usual soft limit of
// 1,024 is far below what the system lets the process have.
namespace fd {

// Raises the soft limit to the hard limit, remembering the old one (nothing to do on
// Windows). Called once at start, before any other thread runs.
void raiseDescriptorLimit();

// Puts back the soft limit the program was started with, for the programs it starts (in
// the child between fork and exec: async-signal-safe).
void restoreDescriptorLimit();

}  // namespace fd

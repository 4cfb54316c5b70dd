#pragma once
// Memory-allocator settings for a process that decodes large pictures over and over.
namespace fd {

// Lets freed decode buffers (tens of MB each) be reused instead of returned to the system
// and faulted in afresh for the next picture, which costs more than the decode itself.
void keepLargeBuffers();

}  // namespace fd

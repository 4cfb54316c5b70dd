#include <malloc.h>

#include "platform/allocator.h"

namespace fd {

void keepLargeBuffers() {
  // 32 MiB is glibc's largest mmap threshold; up to it, blocks come from the heap.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
}

}  // namespace fd

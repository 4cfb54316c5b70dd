// The orientation tag reader on any bytes: as a file of any format, and as a bare TIFF
// structure (an EXIF block).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "image/orientation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int tag = fd::readOrientationTag(data, size);
  if (tag < 0 || tag > 8) std::abort();
  const int bare = fd::tiffOrientationTag(data, size);
  if (bare < 0 || bare > 8) std::abort();
  return 0;
}

// Request bodies on any bytes: parsed leniently, then read as the endpoints read them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  fd::readScanRequest(body);
  fd::readDeleteRequest(body);
  fd::readRevealRequest(body);
  return 0;
}

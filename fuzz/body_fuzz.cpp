// Request bodies on any bytes: parsed leniently, then read as the endpoints read them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fd::Json body = fd::parseBody(std::string(reinterpret_cast<const char*>(data), size));
  fd::textList(fd::findKey(body, "roots"));
  fd::intOr0(fd::findKey(body, "level"));
  fd::intOr0(fd::findKey(body, "minKB"));
  fd::intList(fd::findKey(body, "ids"));
  fd::intOr0(fd::findKey(body, "id"));
  return 0;
}

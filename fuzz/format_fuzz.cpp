// One decoder on any bytes, whatever their signature says (FUZZ_DECODER names it): its probe
// and its decode, with the hash of every orientation and the thumbnail's sampling behind it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "image/decoders.h"
#include "scan/fingerprint.h"
#include "server/thumbnail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fd::Probe whole = fd::codec::FUZZ_PROBE(data, size, true);
  if (whole.status == fd::ProbeStatus::NeedMore) std::abort();
  fd::codec::FUZZ_PROBE(data, size / 2, false);
  fd::Picture pic;
  const auto turnedRows = [](const fd::Bounds& b) { return fd::turnedHashRows(b, 0xFF); };
  if (fd::codec::FUZZ_DECODER(data, size, turnedRows, pic, nullptr)) {
    if (pic.bounds.w <= 0 || pic.bounds.h <= 0) std::abort();
    fd::hashTurned(pic, 0xFF);
  }
  const int o = int(size % fd::kOrientations);
  const auto rows = [o](const fd::Bounds& b) { return fd::thumbRows(b, o); };
  if (fd::codec::FUZZ_DECODER(data, size, rows, pic, nullptr)) {
    const fd::ThumbPlan plan = fd::planThumb(fd::shownBounds(pic.bounds, o));
    fd::sampleThumb(pic, plan, o);
  }
  return 0;
}

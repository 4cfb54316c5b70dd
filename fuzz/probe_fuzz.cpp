// The header probe on any bytes: whole, and as a first read that may ask for more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "image/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fd::sniffFormat(data, size);
  const fd::Probe whole = fd::probeImage(data, size, true);
  if (whole.status == fd::ProbeStatus::NeedMore) std::abort();  // a whole file has nothing more
  if (whole.status == fd::ProbeStatus::Ok && (whole.w <= 0 || whole.h <= 0)) std::abort();
  // A prefix that the probe answers must be answered alike once the rest is there.
  const fd::Probe part = fd::probeImage(data, size / 2, false);
  if (part.status == fd::ProbeStatus::Ok && (part.w != whole.w || part.h != whole.h)) std::abort();
  const fd::Probe all = fd::probeImage(data, size, true, fd::FormatSet::All);
  if (all.status == fd::ProbeStatus::NeedMore) std::abort();
  const fd::Probe allPart = fd::probeImage(data, size / 2, false, fd::FormatSet::All);
  if (allPart.status == fd::ProbeStatus::Ok && (allPart.w != all.w || allPart.h != all.h)) std::abort();
  return 0;
}

// The decoders on any bytes, with what reads their rows: the perceptual hash on the rows it
// samples, and the thumbnail's sampling on its rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "image/codec.h"
#include "scan/fingerprint.h"
#include "server/thumbnail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fd::Picture pic;
  if (fd::decodePicture(data, size, fd::hashRows, pic)) {
    fd::hash128(pic);
    // What decodes has a header that the probe accepts.
    if (fd::probeImage(data, size, true).status != fd::ProbeStatus::Ok) std::abort();
  }
  // Every format, as a scan that asks for them all decodes them.
  const auto rows = [](const fd::Bounds& b) { return fd::turnedHashRows(b, 0xFF); };
  if (fd::decodePicture(data, size, rows, pic, nullptr, fd::FormatSet::All)) {
    fd::hashTurned(pic, 0xFF);
    if (fd::probeImage(data, size, true, fd::FormatSet::All).status != fd::ProbeStatus::Ok) std::abort();
  }
  if (fd::decodePicture(data, size, [](const fd::Bounds& b) { return fd::thumbRows(b); }, pic)) {
    const fd::ThumbPlan plan = fd::planThumb(pic.bounds);
    fd::sampleThumb(pic, plan);
  }
  return 0;
}

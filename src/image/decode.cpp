#include <algorithm>

#include "image/decoders.h"

namespace fd {

bool decodePicture(const uint8_t* data, size_t size, const RowPicker& pick, Picture& out,
                   const std::atomic<int32_t>* cancel) {
  switch (sniffFormat(data, size)) {
    case ImageFormat::Jpeg:
      return codec::decodeJpeg(data, size, pick, out, cancel);
    case ImageFormat::Png:
      return codec::decodePng(data, size, pick, out, cancel);
    case ImageFormat::Gif:
      return codec::decodeGif(data, size, pick, out, cancel);
    case ImageFormat::Unknown:
      break;
  }
  return false;
}

namespace codec {

void prepareRows(const Bounds& b, const RowPicker& pick, Picture& out, std::vector<int64_t>& wanted) {
  std::vector<int64_t> rows = pick(b);
  out.reset(b, rows);
  wanted.clear();
  for (int64_t y : rows)
    if (y >= b.minY && y < b.minY + b.h) wanted.push_back(y - b.minY);
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
}

}  // namespace codec
}  // namespace fd

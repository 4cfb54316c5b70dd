/*
 * Sends decodePicture to the decoder for the format sniffed from the content, and holds what the
 * per-format decoders share. WholeDecodeSlot is a process-wide counter that admits at most
 * kWholeDecodes whole-picture decodes at once. WholeBuffer hands out one reused buffer per thread.
 * prepareRows must run before a decoder writes any row through rowData or takeRgba8Rows.
 */
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "image/decoders.h"

namespace fd {

bool decodePicture(const uint8_t* data, size_t size, const RowPicker& pick, Picture& out,
                   const std::atomic<int32_t>* cancel, FormatSet set) {
  const ImageFormat format = sniffFormat(data, size);
  // Unknown content and formats outside `set` fail here, before any decoder runs.
  if (!formatTaken(format, set)) return false;
  switch (format) {
    case ImageFormat::Jpeg:
      return codec::decodeJpeg(data, size, pick, out, cancel);
    case ImageFormat::Png:
      return codec::decodePng(data, size, pick, out, cancel);
    case ImageFormat::Gif:
      return codec::decodeGif(data, size, pick, out, cancel);
    case ImageFormat::Webp:
      return codec::decodeWebp(data, size, pick, out, cancel);
    case ImageFormat::Tiff:
      return codec::decodeTiff(data, size, pick, out, cancel);
    case ImageFormat::Bmp:
      return codec::decodeBmp(data, size, pick, out, cancel);
    case ImageFormat::Heif:
      return codec::decodeHeif(data, size, pick, out, cancel);
    case ImageFormat::Unknown:
      break;
  }
  return false;
}

namespace codec {
namespace {

std::mutex slotMu;
std::condition_variable slotFree;
int slotsTaken = 0;

}  // namespace

WholeDecodeSlot::WholeDecodeSlot() {
  std::unique_lock lock(slotMu);
  // Blocks while every slot is held; slotsTaken changes only under slotMu.
  slotFree.wait(lock, [] { return slotsTaken < kWholeDecodes; });
  ++slotsTaken;
}

WholeDecodeSlot::~WholeDecodeSlot() {
  {
    std::lock_guard lock(slotMu);
    --slotsTaken;
  }
  // Notifies after unlocking, and wakes one waiter because only one slot was freed.
  slotFree.notify_one();
}

namespace {
struct ThreadBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
};
thread_local ThreadBuffer wholeBytes;
}  // namespace

WholeBuffer::WholeBuffer(size_t n) {
  if (wholeBytes.size < n) {
    // Frees the old buffer before allocating the larger one, so the two are never held together.
    wholeBytes.bytes.reset();
    wholeBytes.bytes.reset(new uint8_t[n]);  // not value-initialised: no byte is touched here
    wholeBytes.size = n;
  }
}

WholeBuffer::~WholeBuffer() {
  // A buffer above kKeptWholeBytes is dropped when this object ends; a smaller one stays for the
  // thread's next picture.
  if (wholeBytes.size > kKeptWholeBytes) {
    wholeBytes.bytes.reset();
    wholeBytes.size = 0;
  }
}

uint8_t* WholeBuffer::data() const { return wholeBytes.bytes.get(); }

void takeRgba8Rows(const uint8_t* rows, size_t stride, const std::vector<int64_t>& wanted, Picture& out) {
  const Bounds& b = out.bounds;
  for (int64_t y : wanted) {
    // `y` counts from the top of the bounds and indexes the source, while rowData takes absolute
    // y.
    const uint8_t* src = rows + size_t(y) * stride;
    uint16_t* dst = out.rowData(b.minY + y);
    for (size_t i = 0; i < size_t(b.w) * 4; ++i) dst[i] = uint16_t(src[i] * 257u);
  }
}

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

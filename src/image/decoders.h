#pragma once
// Internal to the codec: the decoders behind decodePicture and probeImage, and what they share.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/codec.h"

namespace fd::codec {

bool decodeJpeg(const uint8_t* data, size_t size, const RowPicker& pick, Picture& out,
                const std::atomic<int32_t>* cancel);
bool decodePng(const uint8_t* data, size_t size, const RowPicker& pick, Picture& out,
               const std::atomic<int32_t>* cancel);
bool decodeGif(const uint8_t* data, size_t size, const RowPicker& pick, Picture& out,
               const std::atomic<int32_t>* cancel);
bool decodeWebp(const uint8_t* data, size_t size, const RowPicker& pick, Picture& out,
                const std::atomic<int32_t>* cancel);
bool decodeTiff(const uint8_t* data, size_t size, const RowPicker& pick, Picture& out,
                const std::atomic<int32_t>* cancel);
bool decodeBmp(const uint8_t* data, size_t size, const RowPicker& pick, Picture& out,
               const std::atomic<int32_t>* cancel);
bool decodeHeif(const uint8_t* data, size_t size, const RowPicker& pick, Picture& out,
                const std::atomic<int32_t>* cancel);

Probe probeWebp(const uint8_t* data, size_t size, bool complete);
Probe probeTiff(const uint8_t* data, size_t size, bool complete);
Probe probeBmp(const uint8_t* data, size_t size, bool complete);
Probe probeHeif(const uint8_t* data, size_t size, bool complete);

inline bool cancelled(const std::atomic<int32_t>* cancel) {
  return cancel && cancel->load(std::memory_order_relaxed) != 0;
}

// Limits against hostile headers: a side beyond any real photo's, and a pixel count that
// keeps the decoders' own buffers bounded. The formats' own limits are larger (PNG: 2^31).
inline constexpr int64_t kMaxSide = int64_t(1) << 18;
inline constexpr int64_t kMaxPixels = int64_t(1) << 30;

inline bool boundsAcceptable(const Bounds& b) {
  return b.w > 0 && b.h > 0 && b.w <= kMaxSide && b.h <= kMaxSide && b.w * b.h <= kMaxPixels;
}

// The formats that a library decodes whole before any row can be taken (WebP, TIFF, HEIF)
// hold the picture at 4 bytes a pixel, at most this many pixels (1 GiB), and at most
// kWholeDecodes of them at once in the process, whoever asks.
inline constexpr int64_t kMaxWholePixels = int64_t(1) << 28;
inline constexpr int kWholeDecodes = 4;

inline bool wholeBoundsAcceptable(const Bounds& b) { return boundsAcceptable(b) && b.w * b.h <= kMaxWholePixels; }

// One of the kWholeDecodes places, held for as long as it lives; waits while all are taken.
class WholeDecodeSlot {
 public:
  WholeDecodeSlot();
  ~WholeDecodeSlot();
  WholeDecodeSlot(const WholeDecodeSlot&) = delete;
  WholeDecodeSlot& operator=(const WholeDecodeSlot&) = delete;
};

// A thread's buffer for a picture decoded whole: kept between pictures (fresh memory costs
// more to touch than a decode), but let go after one larger than kKeptWholeBytes. Never
// cleared: a decoder writes every byte it is to read, and a hostile header that claims a
// huge picture then costs nothing before its data runs out.
inline constexpr size_t kKeptWholeBytes = size_t(64) << 20;
class WholeBuffer {
 public:
  explicit WholeBuffer(size_t n);
  ~WholeBuffer();
  WholeBuffer(const WholeBuffer&) = delete;
  WholeBuffer& operator=(const WholeBuffer&) = delete;
  uint8_t* data() const;
};

// Rows of 8-bit premultiplied RGBA, `stride` bytes apart, the first at the top of the
// bounds: the wanted ones into the picture.
void takeRgba8Rows(const uint8_t* rows, size_t stride, const std::vector<int64_t>& wanted, Picture& out);

// Asks the picker for its rows, makes `out` hold them, and lists them relative to the top
// of the bounds, ascending and without duplicates.
void prepareRows(const Bounds& b, const RowPicker& pick, Picture& out, std::vector<int64_t>& wanted);

}  // namespace fd::codec

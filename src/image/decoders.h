#pragma once
// Internal to the codec: the three decoders behind decodePicture, and what they share.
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

// Asks the picker for its rows, makes `out` hold them, and lists them relative to the top
// of the bounds, ascending and without duplicates.
void prepareRows(const Bounds& b, const RowPicker& pick, Picture& out, std::vector<int64_t>& wanted);

}  // namespace fd::codec

#pragma once
// The fingerprints of one found file: its SHA-256, its probed size and its 128-bit
// perceptual hash.
#include <array>
#include <cstdint>
#include <vector>

#include "image/codec.h"
#include "scan/records.h"

namespace fd {

struct Hash128 {
  uint64_t h[2] = {0, 0};  // [0] horizontal, [1] vertical comparisons
  bool ok = false;         // fit for similarity comparison
};

// The 54 sample offsets (6 per cell, cells in order) along a side of `extent` pixels: for
// cell c from (c × extent) / 9 to ((c + 1) × extent) / 9, the centres of six equal strips.
std::array<int64_t, 54> hashSampleOffsets(int64_t extent);

// Mean brightness of 9 × 9 cells from 36 samples each; bit 8i+j of word 0 says the cell to
// the right of (i, j) is brighter, of word 1 that the cell below is. Fit when 12 to 116 bits
// are set. Pictures narrower or shorter than 16 pixels give (0, 0), unfit.
Hash128 hash128(const Picture& pic);

// The rows hash128 reads, for decoding only those.
std::vector<int64_t> hashRows(const Bounds& b);

// Number of differing bits, 0 to 128.
int hammingDistance(const uint64_t a[2], const uint64_t b[2]);

// Pictures above this many pixels are not decoded for the hash.
inline constexpr int64_t kMaxHashPixels = 150000000;

// Fills sha (when shaSwitch), W and H, h and hashOK (when hashSwitch) of `item` from the file
// at item.Path. Any failure leaves the fields that could not be had at their empty values; a
// file kept online only is never opened.
void processItem(Item& item, bool shaSwitch, bool hashSwitch);

// Bytes that processItem has read from files since the process started.
uint64_t fingerprintBytesRead();

}  // namespace fd

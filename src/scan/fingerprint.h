#pragma once
// The fingerprints of one found file: its SHA-256, its probed size and its 128-bit
// perceptual hash.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/codec.h"
#include "platform/sha256.h"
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

// Fills sha (when shaSwitch), W and H (when either switch is on: with both off the file can
// join no group, so it is not opened), h and hashOK (when hashSwitch) of `item` from the file
// at item.Path. Any failure leaves the fields that could not be had at their empty values; a
// file kept online only is never opened.
void processItem(Item& item, bool shaSwitch, bool hashSwitch);

// Digests of a file's first and last kEdgeBytes (of all of it when it is no larger): files of
// one size that differ in either cannot be byte-identical.
inline constexpr int64_t kEdgeBytes = 4096;
struct EdgeDigests {
  bool headDone = false, tailDone = false;
  Sha256Digest head{}, tail{};
};

// Everything the analysis has found out about one file's content, whatever the switches of
// the scan that asked: a later scan of the same, unchanged file takes what it needs from here
// and reads the file only for what is missing.
struct Fingerprints {
  EdgeDigests edges;
  bool shaDone = false;  // sha computed
  std::string sha;
  // Compared whole with every other readable file of its size and ends, and like none of
  // them: it has no twin while they all stay as they are.
  bool noTwin = false;
  bool probed = false;  // the header probed (decodable files only); W, H 0 when it failed
  int64_t W = 0, H = 0;
  bool hashDone = false;  // the perceptual hash settled: computed, or known not to be had
  uint64_t h[2] = {0, 0};
  bool hashOK = false;
};

// processItem, taking from `known` what an earlier analysis of this unchanged file found. The
// item's fields come out exactly as processItem would make them. Returns what is known of the
// file afterwards, or nullopt when nothing of it may be kept: it is kept online only, could
// not be read, or a cancel cut its decoding short.
std::optional<Fingerprints> processItemReusing(Item& item, bool shaSwitch, bool hashSwitch,
                                               const Fingerprints& known);

// Whether processItemReusing has to open the file for what these switches ask, given `known`.
bool needsReading(const Item& item, bool shaSwitch, bool hashSwitch, const Fingerprints& known);

// The item's fields as these switches have them, from fingerprints that hold all they ask.
void fillFrom(Item& item, bool shaSwitch, bool hashSwitch, const Fingerprints& found);

// Bytes that the analysis (processItem and the digests of first and last bytes) has read from
// files since the process started.
uint64_t fingerprintBytesRead();
void countBytesRead(uint64_t n);

}  // namespace fd

#pragma once
// The fingerprints of one found file: its SHA-256, its probed size and its 128-bit
// perceptual hash.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/codec.h"
#include "image/orientation.h"
#include "platform/sha256.h"
#include "scan/choices.h"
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

// The hashes of a picture in each of the eight orientations (image/orientation.h) that
// `mask` names (bit o for orientation o): of[o] is bit for bit hash128 of the picture turned
// so, from the one decoded picture. Turning the grid of cell values would not do: the sample
// offsets are not symmetric, so the picture is sampled at the offsets and at their mirror
// positions on each axis (108 rows in place of 54).
struct TurnedHashes {
  uint8_t mask = 0;
  Hash128 of[kOrientations];
};
TurnedHashes hashTurned(const Picture& pic, uint8_t mask);

// The rows hashTurned reads for these orientations.
std::vector<int64_t> turnedHashRows(const Bounds& b, uint8_t mask);

// Number of differing bits, 0 to 128.
int hammingDistance(const uint64_t a[2], const uint64_t b[2]);

// Pictures above this many pixels are not decoded for the hash.
inline constexpr int64_t kMaxHashPixels = 150000000;

// Fills sha (when shaSwitch), W and H (when either switch is on: with both off the file can
// join no group, so it is not opened), h and hashOK (when hashSwitch) of `item` from the file
// at item.Path. Any failure leaves the fields that could not be had at their empty values; a
// file kept online only is never opened.
// With `choices`: files of every format decoded (`formats`), pictures as shown (`upright`:
// dimensions and hash of the picture turned as its orientation tag says), and the hashes of
// the eight orientations of the picture as shown kept in Turned (`turns`).
void processItem(Item& item, bool shaSwitch, bool hashSwitch, const ScanChoices& choices = {});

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
  bool allFormats = false;   // ... knowing every format, not JPEG, PNG and GIF alone
  bool otherFormat = false;  // a picture in a format decoded only when every format is asked for
  int64_t W = 0, H = 0;      // as stored
  int tag = -1;              // orientation tag: -1 not read, 0 none, 1 to 8
  bool hashDone = false;  // the perceptual hash settled: computed, or known not to be had
  bool decoded = false;   // ... and the picture could be decoded: more orientations can be had
  // Which orientations of the stored picture have their hash here: bit 0 for h and hashOK,
  // the others in `turned`.
  uint8_t hashMask = 0;
  uint64_t h[2] = {0, 0};
  bool hashOK = false;
  std::shared_ptr<const TurnedHashes> turned;
};

// processItem, taking from `known` what an earlier analysis of this unchanged file found. The
// item's fields come out exactly as processItem would make them. Returns what is known of the
// file afterwards, or nullopt when nothing of it may be kept: it is kept online only, could
// not be read, or a cancel cut its decoding short.
std::optional<Fingerprints> processItemReusing(Item& item, bool shaSwitch, bool hashSwitch,
                                               const Fingerprints& known, const ScanChoices& choices = {});

// Whether processItemReusing has to open the file for what these switches ask, given `known`.
bool needsReading(const Item& item, bool shaSwitch, bool hashSwitch, const Fingerprints& known,
                  const ScanChoices& choices = {});

// The item's fields as these switches have them, from fingerprints that hold all they ask.
void fillFrom(Item& item, bool shaSwitch, bool hashSwitch, const Fingerprints& found, const ScanChoices& choices = {});

// Bytes that the analysis (processItem and the digests of first and last bytes) has read from
// files since the process started.
uint64_t fingerprintBytesRead();
void countBytesRead(uint64_t n);

}  // namespace fd

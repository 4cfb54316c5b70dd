#pragma once
// The two trees of the exact-copies benchmark, written as real files (no links), all image
// files of 20 KiB or more:
// - photos: JPEGs of several camera and phone sizes, a good part of them copied once or twice;
// - scans: uncompressed BMP pages of one size, a few of them copied, and some whose white
//   margins are byte-identical, so that only their middles tell them apart.
#include <cstdint>
#include <string>

namespace fdbench {

struct ExactTree {
  int64_t files = 0, bytes = 0;
  int64_t twinFiles = 0, twinBytes = 0;  // files that have a byte-identical twin in the tree
  // Scans with identical white margins and no twin: only reading them whole tells them apart.
  int64_t marginFiles = 0, marginBytes = 0;
  int64_t copySets = 0;                  // sets of byte-identical files a correct scan finds
};

// About `files` photos under `root`, of which roughly three in five have a copy.
ExactTree writeCopiedPhotos(const std::string& root, int files);

// `pages` noisy scans of one size under `root`, `copies` of them copied once, and `margins`
// more with identical white margins (the first of which is copied too).
ExactTree writeSameSizeScans(const std::string& root, int pages, int copies, int margins);

}  // namespace fdbench

#pragma once
// Damaged and hostile picture files, made on the spot: the set that a scan and the thumbnails
// must survive promptly, for tests, the benchmark and the fuzzers' seeds. Deterministic: the
// same call gives the same bytes.
#include <cstdint>
#include <string>
#include <vector>

namespace fdtest {

// A progressive greyscale JPEG of w × h whose `scans` scans are each a few end-of-band runs
// over every block of the picture: a few hundred bytes that cost one pass over all blocks
// per scan.
std::string scanBombJpeg(int w, int h, int scans);

// The JPEG with every segment of the given marker before its first scan dropped (0xC4: the
// Huffman tables, 0xDB: the quantisation tables).
std::string withoutJpegSegments(const std::string& jpeg, uint8_t marker);

// "GIF89a" followed by `n` bytes of noise.
std::string gifNoise(size_t n, uint32_t seed);

struct HostileFile {
  std::string name;  // file name, extension included
  std::string bytes;
  bool probes;       // the header probe gives a size...
  int64_t w, h;      // ...this one
  bool decodes;      // the picture decodes (for the hash and the thumbnail)
};

std::vector<HostileFile> hostileFiles();

}  // namespace fdtest

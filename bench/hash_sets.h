#pragma once
// Generated sets of hashed pictures for the pair search, without picture files: the shapes
// and 128-bit hashes of photo-like scenes (rendered small and hashed as the scan does) or of
// random bits, in libraries where 70 % of the pictures stand alone and 30 % come in groups
// of 2 to 5 (exact copies, rescaled, recompressed).
#include <cstdint>
#include <string>
#include <vector>

namespace fdbench {

struct HashedPicture {
  int64_t w = 0, h = 0;
  uint64_t h0 = 0, h1 = 0;
};

enum class HashSource { Scenes, RandomBits };
enum class Shapes { One, Mixed };  // one: every picture 4:3; mixed: camera and phone shapes

// `n` pictures in library order. Deterministic for the same arguments; scene hashes are kept
// in `cacheDir` (when not empty) once made.
std::vector<HashedPicture> hashSet(size_t n, HashSource source, Shapes shapes, uint32_t seed,
                                   const std::string& cacheDir);

}  // namespace fdbench

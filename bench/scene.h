#pragma once
// Deterministic photo-like pictures for benchmarks: smooth light, objects with hard edges
// and sensor grain, so that encoders and decoders do realistic work. A scene looks the same
// at any size, which makes rescaled copies of it.
#include <cstdint>

#include "support/image_files.h"

namespace fdbench {

fdtest::RgbImage renderScene(uint32_t scene, int w, int h);

}  // namespace fdbench

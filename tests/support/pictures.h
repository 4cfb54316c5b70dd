#pragma once
// Writing small real pictures for tests.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace fdtest {

struct Rgba {
  uint8_t r, g, b, a;
};
using Pattern = std::function<Rgba(int x, int y)>;

// A picture with structure in every cell, so its perceptual hash is fit for comparison;
// `seed` varies it. The same seed at another size is the same picture rescaled.
Pattern photoPattern(int width, int height, int seed = 0);

void writeJpeg(const std::filesystem::path& p, int w, int h, const Pattern& px, int quality = 90);
void writePng(const std::filesystem::path& p, int w, int h, const Pattern& px);

}  // namespace fdtest

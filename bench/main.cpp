// The benchmark program: runs every registered section, or those named as arguments.
//   fendrilo_bench            all sections
//   fendrilo_bench decode     sections whose name is given
//   fendrilo_bench --list     names and summaries
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/allocator.h"
#include "registry.h"

namespace fdbench {

static std::vector<Section>& registry() {
  static std::vector<Section> all;
  return all;
}

bool addSection(const Section& s) {
  registry().push_back(s);
  return true;
}

const std::vector<Section>& sections() { return registry(); }

}  // namespace fdbench

namespace fdbench {
int scanChild(const char* root);
int heifDecodeChild(const char* root);
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--scan-child") == 0) return fdbench::scanChild(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--heif-decode-child") == 0) return fdbench::heifDecodeChild(argv[2]);
  fd::keepLargeBuffers();  // as the application does
  auto all = fdbench::sections();
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return std::strcmp(a.name, b.name) < 0; });
  std::vector<std::string> wanted(argv + 1, argv + argc);
  if (wanted.size() == 1 && wanted[0] == "--list") {
    for (const auto& s : all) std::printf("%-16s %s\n", s.name, s.summary);
    return 0;
  }
  int ran = 0;
  for (const auto& s : all) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), s.name) == wanted.end()) continue;
    std::printf("== %s: %s\n", s.name, s.summary);
    std::fflush(stdout);
    s.run();
    std::printf("\n");
    ++ran;
  }
  if (ran == 0) {
    std::fprintf(stderr, "no such section; try --list\n");
    return 1;
  }
  return 0;
}

#pragma once
// Sections of the benchmark program. A bench/*_bench.cpp file adds its own with
//   FD_BENCH_SECTION(decode, "decode", "what it measures") { ... }
// and main.cpp runs them, all or those named on the command line.
#include <string>
#include <vector>

namespace fdbench {

struct Section {
  const char* name;
  const char* summary;
  void (*run)();
};

bool addSection(const Section& s);
const std::vector<Section>& sections();

}  // namespace fdbench

#define FD_BENCH_SECTION(id, name, summary)                                                \
  static void fdBenchRun_##id();                                                           \
  [[maybe_unused]] static const bool fdBenchAdded_##id =                                   \
      ::fdbench::addSection({name, summary, &fdBenchRun_##id});                            \
  static void fdBenchRun_##id()

#include "support/results.h"

#include <fstream>

#include "scan/grouping.h"
#include "scan/state.h"

namespace fdtest {

std::vector<fd::ItemRef> publishFakeScan(const std::filesystem::path& dir,
                                         const std::vector<FakeFile>& files) {
  std::vector<fd::ItemRef> items;
  for (const auto& f : files) {
    auto p = dir / f.rel;
    std::filesystem::create_directories(p.parent_path());
    if (f.size >= 0) std::ofstream(p, std::ios::binary) << std::string(size_t(f.size), 'x');
    auto it = std::make_shared<fd::Item>();
    it->ID = int64_t(items.size());
    it->Path = p.string();
    it->Size = int64_t(std::filesystem::file_size(p));
    it->sha = f.sha;
    it->Mod = 1000 + it->ID;  // older files rank first
    items.push_back(it);
  }
  auto groups = fd::buildGroups(items, 0, 1);
  {
    std::lock_guard lock(fd::stateMu);
    fd::scanRunning = false;
  }
  fd::publishResults(items, groups);
  return items;
}

}  // namespace fdtest

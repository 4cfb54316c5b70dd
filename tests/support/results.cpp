#include "support/results.h"

#include <fstream>

#include "platform/files.h"
#include "scan/grouping.h"
#include "scan/state.h"

namespace fdtest {

namespace fs = std::filesystem;

std::vector<fd::ItemRef> publishFakeScan(const std::filesystem::path& dir,
                                         const std::vector<FakeFile>& files) {
  std::vector<fd::ItemRef> items;
  for (const auto& f : files) {
    auto p = dir / f.rel;
    std::filesystem::create_directories(p.parent_path());
    if (f.size >= 0) std::ofstream(p, std::ios::binary) << std::string(size_t(f.size), 'x');
    // Older files rank first.
    std::filesystem::last_write_time(
        p, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1000 - int64_t(items.size())));
    auto it = std::make_shared<fd::Item>();
    it->ID = int64_t(items.size());
    it->Path = p.string();
    it->sha = f.sha;
    items.push_back(it);
  }
  // Then what a scan would record of each file (hard links share their times), so that the
  // deletion finds it unchanged.
  for (const auto& it : items) {
    const auto st = fd::statPath(it->Path);
    it->Size = st->size;
    it->Mod = st->mtimeNs;
    it->Identity = st->identity;
    it->Folder = fd::folderIdentityOf(fs::path(it->Path).parent_path().string());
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

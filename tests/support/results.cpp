/*
 * Sets up scan results for endpoint tests and publishes them through the same state a finished
 * scan leaves. publishFakeScan writes real files, backdates them, then stats each one so its item
 * carries the size, time and identity a scan would have recorded, and groups the items with
 * fd::buildGroups. publishMadeUpResults builds groups of two by hand, with no files behind them.
 * Both end in publishAsTheLastScan, which marks no scan running and sets the roots before handing
 * the lists to fd::publishResults.
 */
#include "support/results.h"

#include <fstream>

#include "platform/files.h"
#include "scan/grouping.h"
#include "scan/state.h"

namespace fdtest {

namespace fs = std::filesystem;

namespace {

void publishAsTheLastScan(const std::vector<fd::ItemRef>& items, const std::vector<fd::GroupRef>& groups,
                          const std::filesystem::path& root = "/") {
  {
    // The flag and the roots change together under fd::stateMu, and the lock is let go before
    // fd::publishResults is called.
    std::lock_guard lock(fd::stateMu);
    fd::scanRunning = false;
    fd::scanRoots = {root.string()};
  }
  fd::publishResults(items, groups);
}

}  // namespace

std::vector<fd::ItemRef> publishFakeScan(const std::filesystem::path& dir,
                                         const std::vector<FakeFile>& files) {
  std::vector<fd::ItemRef> items;
  for (const auto& f : files) {
    auto p = dir / f.rel;
    std::filesystem::create_directories(p.parent_path());
    // A size of -1 writes nothing and keeps the file already there; 0 truncates it to an empty
    // file.
    if (f.size >= 0) std::ofstream(p, std::ios::binary) << std::string(size_t(f.size), 'x');
    // Older files rank first.
    std::filesystem::last_write_time(
        p, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1000 - int64_t(items.size())));
    auto it = std::make_shared<fd::Item>();
    // IDs follow the order of `files`: the first gets ID 0 and a time 1000 hours back, the second
    // ID 1 and 999 hours back.
    it->ID = int64_t(items.size());
    it->Path = p.string();
    it->sha = f.sha;
    items.push_back(it);
  }
  // Then what a scan would record of each file (hard links share their times), so that the
  // deletion finds it unchanged.
  for (const auto& it : items) {
    // Stats run only after every file is written and timed, so what is recorded is what the files
    // finally look like.
    const auto st = fd::statPath(it->Path);
    it->Size = st->size;
    it->Mod = st->mtimeNs;
    it->Identity = st->identity;
    it->Folder = fd::folderIdentityOf(fs::path(it->Path).parent_path().string());
  }
  auto groups = fd::buildGroups(items, 0, 1);
  publishAsTheLastScan(items, groups, dir);
  return items;
}

// Group g holds items 2g and 2g+1: for g = 1 these are IMG_2.jpg and IMG_3.jpg in a folder ending
// in "/1", and the first is marked Best. The items themselves carry only an ID and a Path.
void publishMadeUpResults(int pairs) {
  std::vector<fd::ItemRef> items;
  std::vector<fd::GroupRef> groups;
  for (int g = 0; g < pairs; ++g) {
    auto group = std::make_shared<fd::Group>();
    group->ID = g;
    group->Kind = fd::kKindSame;
    group->Waste = 30000;
    for (int m = 0; m < 2; ++m) {
      auto it = std::make_shared<fd::Item>();
      it->ID = int64_t(items.size());
      fd::GItem member;
      member.ID = it->ID;
      member.Name = "IMG_" + std::to_string(it->ID) + ".jpg";
      // A folder name of 180 characters makes each path long.
      member.Dir = "/home/someone/" + std::string(180, 'd') + "/" + std::to_string(g);
      member.Path = it->Path = member.Dir + "/" + member.Name;
      member.Size = 30000;
      member.Mod = "31.12.2024 18:05";
      member.Best = m == 0;
      member.Match = 100;
      group->Items.push_back(member);
      items.push_back(it);
    }
    groups.push_back(group);
  }
  publishAsTheLastScan(items, groups);
}

}  // namespace fdtest

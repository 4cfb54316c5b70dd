#pragma once
// Publishing made-up scan results over real files, for endpoint tests.
#include <filesystem>
#include <string>
#include <vector>

#include "scan/records.h"

namespace fdtest {

struct FakeFile {
  std::string rel;   // path below the folder
  int64_t size;      // bytes written; -1 keeps a file that is already there
  std::string sha;   // equal texts make an identical group; empty for none
};

// Writes the files under `dir`, groups them by their sha texts and publishes the result as
// the last scan's. Returns the items in ID order.
std::vector<fd::ItemRef> publishFakeScan(const std::filesystem::path& dir,
                                         const std::vector<FakeFile>& files);

// Publishes made-up results of `pairs` groups of two, with long paths and no files behind
// them: a results reply of about a kilobyte a pair.
void publishMadeUpResults(int pairs);

}  // namespace fdtest

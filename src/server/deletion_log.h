#pragma once
// What each deletion moved, for as long as the program runs (never on disk), so that it can
// be taken back, newest first.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "scan/records.h"

namespace fd {

struct MovedFile {
  int64_t id = 0;        // the item of the scan that ran the deletion
  std::string original;  // where it goes back (the item's path: a later scan may have let the item go)
  TrashPlace place;
  std::string root;      // the root the scan found it under
  FolderIdentity folder;  // the folder the scan found it in
};

struct DeletionRecord {
  std::vector<MovedFile> files;
  // The groups the deletion changed, as they were before it (only those: a program that runs
  // long and deletes often keeps no copies of the whole list).
  std::vector<Group> groupsBefore;
  std::vector<int64_t> left;  // the members that left their groups (moved, or found gone)
  uint64_t scansBefore = 0;   // scansStarted when it ran
};

// Guarded by stateMu; changed only by deletions and undos, which hold moveMu too.
extern std::vector<DeletionRecord> deletionLog;

}  // namespace fd

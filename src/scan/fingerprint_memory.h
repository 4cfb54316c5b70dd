#pragma once
// What the last scan of this process found out about each file it analysed, held in memory
// only (nothing is written anywhere), so that the next scan reads again only what changed.
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "scan/fingerprint.h"
#include "scan/pair_search.h"
#include "scan/records.h"

namespace fd {

struct RememberedFile {
  int64_t size = 0, mtimeNs = 0;
  FileIdentity identity;
  Fingerprints prints;
};

// What the analysis of one file of a scan leaves for the memory: nothing (it may not be
// kept), the remembered fingerprints as they were, new ones, or whatever the memory holds for
// its path (the scan did not look at the file; a later scan checks that it is still the same
// before it takes anything from there).
struct Learned {
  const Fingerprints* unchanged = nullptr;  // as recalled from the memory
  // Apart from the slot: a scan holds a slot for every file from its start, most of them
  // never filled in on a rescan.
  std::unique_ptr<Fingerprints> fresh;
  bool untouched = false;
};

class FingerprintMemory {
 public:
  // What was found of the file of `item` when it is still the very same file: the same
  // identity (device and inode, or volume and file index), size, modification and change
  // time. Null otherwise, and for a file whose identity the system cannot tell.
  const Fingerprints* recall(const Item& item) const;
  // recall() for the items of these IDs, into `recalled` (by ID), on every core.
  void recallEach(const std::vector<ItemRef>& items, const std::vector<size_t>& ids,
                  std::vector<const Fingerprints*>& recalled) const;

  // Keeps exactly these files, forgetting every other one: what the memory holds is bounded
  // by the last scan. `learned` is indexed by item ID; an empty slot is not kept.
  void keepOnly(const std::vector<ItemRef>& items, std::vector<Learned>&& learned);

  // The similar pairs of the last similarity search. Apart from the files: the scan's
  // grouping uses it while keepOnly runs.
  PairMemory& pairs() { return pairs_; }

  size_t size() const { return files_.size(); }
  void clear() {
    files_.clear();
    pairs_ = {};
  }

 private:
  struct Entry {
    RememberedFile file;
    uint64_t scan = 0;  // the last keepOnly that kept it
  };
  std::unordered_map<std::string, Entry> files_;  // by path
  uint64_t scans_ = 0;
  PairMemory pairs_;
};

// The process's one memory. Only the scan job touches it: while the analysis workers run
// they only read it, and it changes between scans.
FingerprintMemory& fingerprintMemory();

}  // namespace fd

#pragma once
// The records of one scan: a found file (Item), a set of copies (Group) and a member of a
// set as the page sees it (GItem).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"

namespace fd {

struct TurnedHashes;

// What the search for similar pictures reads of every item comes first, in one cache line.
struct Item {
  int64_t ID = 0;        // position in the scan's item list, in order of discovery
  int64_t W = 0, H = 0;  // probed dimensions; 0 when not decodable or the probe failed
  uint64_t h[2] = {0, 0};  // perceptual hash: [0] horizontal, [1] vertical comparisons
  bool hashOK = false;     // h is fit for similarity comparison
  std::string Path;      // full path as the walk produced it
  int64_t Size = 0;      // bytes, from the directory entry
  int64_t Mod = 0;       // last modification, nanoseconds since 1970-01-01 UTC
  bool OnlineOnly = false;  // a cloud file kept online only: never read, so never downloaded
  FileIdentity Identity;    // tells a later scan whether the file is still this one
  FolderIdentity Folder;    // the folder the walk found it in, whatever path led there
  bool Protected = false;   // under a folder the user keeps: never moved, never waste
  std::string sha;       // SHA-256 as 64 lower-case hex digits; empty when not computed
  // When turned copies are sought: the hashes of the picture (as shown) in each orientation.
  std::shared_ptr<const TurnedHashes> Turned;
};

struct GItem {
  int64_t ID = 0;
  std::string Name, Dir, Path;
  int64_t Size = 0, W = 0, H = 0;
  std::string Mod;  // local time, "31.12.2024 18:05"
  bool Best = false;
  int64_t Match = 0;
  bool Protected = false;
  // How the first member of the group looks turned to look like this one: degrees clockwise
  // (0, 90, 180, 270) after mirroring left to right when Mirrored.
  int64_t Turn = 0;
  bool Mirrored = false;
};

struct Group {
  int64_t ID = 0;
  std::string Kind;  // "aynı" or "benzer"
  std::vector<GItem> Items;
  int64_t Waste = 0;
};

// Records are shared: a request that looked one up may keep it after a new scan has
// emptied the lists. A group is never changed once published (a deletion or an undo
// publishes new ones), so that a reply can be written from it outside the lock.
using ItemRef = std::shared_ptr<Item>;
using GroupRef = std::shared_ptr<Group>;

inline constexpr const char* kKindSame = "aynı";
inline constexpr const char* kKindSimilar = "benzer";

}  // namespace fd

#pragma once
// Turning the chosen roots into the list of image files to analyse.
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "scan/records.h"

namespace fd {

// A place to walk: a folder (or file) that the user chose, or a whole drive.
struct ScanRoot {
  ScanRoot(std::string p, bool drive = false) : path(std::move(p)), wholeDrive(drive) {}
  ScanRoot(const char* p) : path(p) {}
  std::string path;
  // A drive of "ALL" is walked within its own volume, so that no volume is walked twice; a
  // chosen folder takes in what is mounted below it.
  bool wholeDrive = false;
  // A folder the user keeps: what its walk reaches is never moved.
  bool keep = false;
};

// "ALL" (exactly) becomes every fixed drive; other entries are trimmed of Unicode white space
// and kept unless nothing is left. A root whose trimmed text is one of `keep`'s is kept.
std::vector<ScanRoot> expandRoots(const std::vector<std::string>& roots, const std::vector<std::string>& keep = {});

// The refusal of what was sent to keep: "Bu klasör korunamaz: " and the entry.
std::string keepRefusalText(std::string_view sent);

// Why an entry of `keep` cannot be kept, naming it: it is not one of the roots (compared
// after trimming, as exact text), or it is "ALL". Nothing when every entry can be.
std::optional<std::string> keepRefusal(const std::vector<std::string>& roots, const std::vector<std::string>& keep);

// Why a chosen root cannot be scanned, naming it: not a full path, not there, not a folder
// (a link to a folder is one), or not readable. Nothing for a whole drive or a good folder.
std::optional<std::string> rootRefusal(const ScanRoot& root);

// Extensions the walk collects (decodable pictures plus formats compared by content only);
// with `allFormats` also ".avif", a format decoded only then.
bool isImageExt(std::string_view ext, bool allFormats = false);

// Folder names the walk never enters below a root, compared lower-cased: the shared list and
// this platform's own.
bool isSkippedDir(std::string_view name);

inline constexpr int64_t kMaxFileSize = 314572800;  // 300 MiB, inclusive
inline constexpr int64_t kProgressEvery = 200;

// Walks every root in order and collects the image files within the size limits, each
// directory entry once. What a kept root's walk reaches is protected, whether the walk finds
// it first or again, and so is all a root inside a kept root holds. Stops early when the cancel flag is set; reports progress through the
// scan phase.
std::vector<ItemRef> collectFiles(const std::vector<ScanRoot>& roots, int64_t minKB, bool allFormats = false);

}  // namespace fd

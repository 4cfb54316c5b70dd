#include "scan/walk.h"

#include <algorithm>
#include <array>

#include "core/paths.h"
#include "core/text.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/skip_dirs.h"
#include "platform/walk.h"
#include "scan/seen_entries.h"
#include "scan/state.h"

namespace fd {

std::vector<ScanRoot> expandRoots(const std::vector<std::string>& roots, const std::vector<std::string>& keep) {
  std::vector<ScanRoot> out;
  for (const auto& r : roots) {
    if (r == "ALL") {
      for (auto& d : fixedDrives()) out.emplace_back(std::move(d), true);
      continue;
    }
    const std::string_view trimmed = trimWhiteSpace(r);
    if (trimmed.empty()) continue;
    out.emplace_back(std::string(trimmed));
    for (const auto& k : keep) out.back().keep |= k != "ALL" && trimWhiteSpace(k) == trimmed;
  }
  return out;
}

std::string keepRefusalText(std::string_view sent) { return "Bu klasör korunamaz: " + std::string(sent); }

std::optional<std::string> keepRefusal(const std::vector<std::string>& roots, const std::vector<std::string>& keep) {
  for (const auto& k : keep) {
    const std::string_view trimmed = trimWhiteSpace(k);
    const bool isRoot = std::any_of(roots.begin(), roots.end(),
                                    [&](const std::string& r) { return r != "ALL" && trimWhiteSpace(r) == trimmed; });
    if (k == "ALL" || trimmed.empty() || !isRoot) return keepRefusalText(trimmed);
  }
  return std::nullopt;
}

std::optional<std::string> rootRefusal(const ScanRoot& root) {
  if (root.wholeDrive) return std::nullopt;
  if (!isAbsolutePath(root.path)) return "Klasör yolu tam değil: " + root.path;
  const auto st = statPath(root.path);
  if (!st) return "Klasör bulunamadı: " + root.path;
  if (!st->isDir) return "Bu bir klasör değil: " + root.path;
  if (!canList(root.path)) return "Klasör okunamıyor: " + root.path;
  return std::nullopt;
}

bool isImageExt(std::string_view ext, bool allFormats) {
  if (allFormats && ext == ".avif") return true;
  static constexpr std::array<std::string_view, 10> exts = {
      ".jpg", ".jpeg", ".png", ".gif", ".bmp", ".webp", ".heic", ".heif", ".tif", ".tiff"};
  for (auto e : exts)
    if (e == ext) return true;
  return false;
}

bool isSkippedDir(std::string_view name) {
  static constexpr std::array<std::string_view, 14> names = {
      "windows", "program files", "program files (x86)", "programdata", "$recycle.bin",
      "system volume information", "appdata", "node_modules", ".git", "windowsapps",
      "recovery", "msocache", "$windows.~bt", "$windows.~ws"};
  const std::string lower = lowerForMatch(name);
  for (auto n : names)
    if (n == lower) return true;
  return isPlatformSkippedDir(lower);
}

namespace {

// Whether the folder at `path` lies inside a kept one (it, or a folder above it, is one by
// identity), whatever path names it: up its path as written (links on the way followed, as
// the walk follows a root's path), and up its real parents.
bool insideKept(const std::string& path, const std::vector<FolderIdentity>& kept) {
  const auto isKept = [&](const FolderIdentity& id) {
    return id.known && std::find(kept.begin(), kept.end(), id) != kept.end();
  };
  for (std::string p = cleanPath(path);; p = dirName(p)) {
    if (isKept(folderIdentityOf(p))) return true;
    if (dirName(p) == p) break;
  }
  FolderIdentity below;
  std::string up = path;
  for (int depth = 0; depth < 256; ++depth, up += "/..") {
    const FolderIdentity id = folderIdentityOf(up);
    if (!id.known || id == below) break;  // the top is its own parent
    if (isKept(id)) return true;
    below = id;
  }
  return false;
}

}  // namespace

std::vector<ItemRef> collectFiles(const std::vector<ScanRoot>& roots, int64_t minKB, bool allFormats) {
  std::vector<ItemRef> items;
  SeenEntries seen;
  // One walk reaches each entry once; only a second root can bring one again.
  const bool dedupe = roots.size() > 1;
  const int64_t minSize = minKB * 1024;
  bool keeping = false;  // the root being walked is kept

  auto visit = [&](const WalkEntry& e) -> WalkStep {
    if (cancelFlag.load() == 1) return WalkStep::Stop;
    if (e.failed) return e.isDir ? WalkStep::SkipDir : WalkStep::Continue;
    if (e.isDir) {
      if (!e.isRoot && isSkippedDir(e.name)) return WalkStep::SkipDir;
      return WalkStep::Continue;
    }
    if (!isImageExt(extOf(e.path), allFormats)) return WalkStep::Continue;
    const auto st = e.status ? e.status() : std::nullopt;
    if (!st || st->size < minSize || st->size > kMaxFileSize) return WalkStep::Continue;
    // The same entry reached through overlapping roots, or through another name of its
    // folder, counts once, at its first discovery. Paths below a root come out of the walk
    // clean already.
    if (dedupe) {
      const int64_t id = int64_t(items.size());
      const std::string clean = e.isRoot ? cleanPath(e.path) : std::string();
      const auto before = e.isRoot ? seen.noteOrFind(e.folder, baseName(clean), clean, id)
                                   : seen.noteOrFind(e.folder, e.name, e.path, id);
      if (before) {
        // Reached again by a kept root: the entry is under a folder the user keeps.
        if (keeping) items[size_t(*before)]->Protected = true;
        return WalkStep::Continue;
      }
    }
    auto item = std::make_shared<Item>();
    item->ID = int64_t(items.size());
    item->Path = e.path;
    item->Size = st->size;
    item->Mod = st->mtimeNs;
    item->OnlineOnly = st->onlineOnly;
    item->Identity = st->identity;
    item->Folder = e.folder;
    item->Protected = keeping;
    items.push_back(std::move(item));
    if (int64_t(items.size()) % kProgressEvery == 0) {
      std::lock_guard lock(stateMu);
      scanPhase = searchingPhase(int64_t(items.size()));
    }
    return WalkStep::Continue;
  };

  const StatusWanted images = [allFormats](std::string_view name) { return isImageExt(extOf(name), allFormats); };
  // A root inside a kept folder is kept whole, whether or not the kept walk enters it (it may
  // skip its name, or come after it).
  std::vector<FolderIdentity> kept;
  for (const auto& root : roots)
    if (root.keep) kept.push_back(folderIdentityOf(root.path));
  for (const auto& root : roots) {
    keeping = root.keep || (!kept.empty() && insideKept(root.path, kept));
    walkTree(root.path, visit, images, root.wholeDrive ? WalkReach::RootVolume : WalkReach::MountsBelow);
  }
  return items;
}

}  // namespace fd

// What the similarity search finds on real photographs: for each kind of copy, how often it is
// grouped with its original at each level, with the scan's choices off and with all three on,
// and how often a picture is grouped with one it is not a copy of.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "labelled_set.h"
#include "registry.h"
#include "scan/fingerprint.h"
#include "scan/ranking.h"
#include "scan/state.h"
#include "scan/turned_pairs.h"
#include "scan_now.h"

namespace fdbench {
namespace {

namespace fs = std::filesystem;

constexpr int kLevels = 3;
constexpr int64_t kThreshold[kLevels] = {6, 12, 20};

struct Tally {
  int found[kCopyKinds] = {}, of[kCopyKinds] = {};  // copies grouped with their original, of all
  int wrong[kCopyKinds] = {};                       // files grouped with a file they are no copy of
  std::set<std::string> wrongNegatives;             // burst neighbours and unrelated ones among them,
  std::map<std::string, std::string> linkOf;        // each with the nearest file of its group
  double recall(CopyKind k) const { return of[int(k)] ? 100.0 * found[int(k)] / of[int(k)] : 0; }
};

bool isNegative(CopyKind k) { return k == CopyKind::Burst || k == CopyKind::Unrelated; }

// Whether a file of `b` in a group with `a` is a wrong grouping for `a`. A burst neighbour
// counts against its own photo's files on its own row, not against theirs.
bool wrongFor(const LabelledFile& a, const LabelledFile& b) {
  if (isNegative(a.kind)) return b.shot != a.shot;
  return b.kind != CopyKind::Burst && b.photo != a.photo;
}

// How near `a` and `b` are to the search: the distance of their hashes, through the best
// orientation of the lower-ID one when the scan sought turned copies.
fd::BestTurn searchDistance(const fd::Item& a, const fd::Item& b) {
  if (!a.Turned || !b.Turned) return {0, fd::hashDistance(a, b)};
  const fd::Item& first = a.ID < b.ID ? a : b;
  const fd::Item& other = a.ID < b.ID ? b : a;
  return fd::bestTurn(*first.Turned, double(first.W) / double(first.H), other.h, double(other.W) / double(other.H));
}

// Scans `roots` (the whole set, or some of its folders) and counts.
Tally scanAndCount(const LabelledSet& set, const std::vector<std::string>& roots, int64_t threshold,
                   fd::ScanChoices choices) {
  scanNow(roots, threshold, 0, choices);
  std::map<std::string, size_t> indexOf;
  for (size_t i = 0; i < set.files.size(); ++i) indexOf[set.files[i].path] = i;
  std::vector<std::vector<size_t>> groups;
  std::vector<fd::ItemRef> items(set.files.size());
  {
    std::lock_guard lock(fd::stateMu);
    for (const auto& it : fd::allItems) {
      const auto at = indexOf.find(it->Path);
      if (at != indexOf.end()) items[at->second] = it;
    }
    for (const auto& g : fd::allGroups) {
      groups.emplace_back();
      for (const auto& m : g->Items)
        if (const auto at = indexOf.find(m.Path); at != indexOf.end()) groups.back().push_back(at->second);
    }
  }
  std::vector<int> groupOf(set.files.size(), -1);
  for (size_t g = 0; g < groups.size(); ++g)
    for (size_t i : groups[g]) groupOf[i] = int(g);
  std::map<int, size_t> originalOf;
  for (size_t i = 0; i < set.files.size(); ++i)
    if (set.files[i].kind == CopyKind::Original) originalOf[set.files[i].photo] = i;
  Tally t;
  for (size_t i = 0; i < set.files.size(); ++i) {
    const LabelledFile& f = set.files[i];
    const int k = int(f.kind);
    const int g = groupOf[i];
    if (g >= 0 && std::any_of(groups[size_t(g)].begin(), groups[size_t(g)].end(),
                              [&](size_t j) { return wrongFor(f, set.files[j]); })) {
      ++t.wrong[k];
      if (isNegative(f.kind) && items[i]) {
        const std::string name = f.path.substr(set.root.size() + 1);
        t.wrongNegatives.insert(name);
        // The nearest file of the group: the likeliest link that drew it in.
        std::pair<fd::BestTurn, size_t> nearest{{0, 129}, i};
        for (size_t j : groups[size_t(g)]) {
          if (j == i || !items[j]) continue;
          const fd::BestTurn d = searchDistance(*items[i], *items[j]);
          if (d.distance < nearest.first.distance) nearest = {d, j};
        }
        const auto& [d, j] = nearest;
        if (j != i)
          t.linkOf[name] = set.files[j].path.substr(set.root.size() + 1) + " (d " + std::to_string(d.distance) +
                           (d.orientation ? ", orientation " + std::to_string(d.orientation) : "") + ")";
      }
    }
    const auto original = originalOf.find(f.photo);
    if (f.kind == CopyKind::Original || isNegative(f.kind) || original == originalOf.end()) continue;
    ++t.of[k];
    if (g >= 0 && groupOf[original->second] == g) ++t.found[k];
  }
  return t;
}

enum class Target { Ceiling, Format, Camera, Turn, Other };

Target targetOf(CopyKind k) {
  switch (k) {
    case CopyKind::PngExport: return Target::Ceiling;
    case CopyKind::HeicExport: case CopyKind::WebpExport: case CopyKind::TiffExport: case CopyKind::AvifExport:
      return Target::Format;
    case CopyKind::CameraPng: case CopyKind::CameraJpeg: return Target::Camera;
    case CopyKind::Turn90Png: case CopyKind::Turn180Png: case CopyKind::Turn270Png: case CopyKind::Turn90Jpeg:
    case CopyKind::Turn180Jpeg: case CopyKind::Turn270Jpeg: case CopyKind::MirroredPng: case CopyKind::MirroredJpeg:
      return Target::Turn;
    default: return Target::Other;
  }
}

}  // namespace

FD_BENCH_SECTION(recall, "recall",
                 "real photographs (Debian's wallpapers) and one copy of each kind: per kind, how often the copy is "
                 "grouped with its original at levels 1-3, choices off and all three on, and the wrong groupings") {
  const Wallpapers w = wallpapers(FENDRILO_BENCH_CACHE);
  if (!w.error.empty()) std::printf("  note:%s\n", w.error.c_str());
  if (w.photos.empty()) return;
  const LabelledSet set = labelledSet(FENDRILO_BENCH_CACHE, w);
  int plain = 0;
  for (const auto& p : w.photos) plain += p.plain;
  std::printf("  %zu photos (%d near-featureless: sky, fog, smooth surfaces), %zu unrelated pictures, %zu files in %s\n",
              w.photos.size(), plain, w.unrelated.size(), set.files.size(), set.root.c_str());
  std::printf("  levels 1, 2, 3 = thresholds 6, 12, 20; \"on\" = formats, upright and turns\n\n");
  std::fflush(stdout);

  Tally off[kLevels], on[kLevels];
  for (int l = 0; l < kLevels; ++l) off[l] = scanAndCount(set, {set.root}, kThreshold[l], {});
  for (int l = 0; l < kLevels; ++l) on[l] = scanAndCount(set, {set.root}, kThreshold[l], {true, true, true});
  // Each choice on its own, for the kinds that it is for: that each finds its copies by itself.
  Tally alone[3][kLevels];
  const fd::ScanChoices only[3] = {{true, false, false}, {false, true, false}, {false, false, true}};
  for (int c = 0; c < 3; ++c)
    for (int l = 0; l < kLevels; ++l) alone[c][l] = scanAndCount(set, {set.root}, kThreshold[l], only[c]);
  const auto aloneFor = [&](CopyKind k) -> const Tally* {
    switch (targetOf(k)) {
      case Target::Format: return alone[0];
      case Target::Camera: return alone[1];
      case Target::Turn: return alone[2];
      default: return nullptr;
    }
  };

  std::printf("  Recall: %% of photos whose copy is grouped with its original (\"alone\": only the choice that the "
              "kind needs: \"formats\" for the exports, \"upright\" for camera copies, \"turns\" for turned and "
              "mirrored ones)\n\n");
  std::printf("  | kind of copy | off L1 | off L2 | off L3 | on L1 | on L2 | on L3 | alone L1 | alone L2 | alone L3 | "
              "target (on, each level) |\n");
  std::printf("  |---|---|---|---|---|---|---|---|---|---|---|\n");
  bool allMet = true;
  for (int k = 1; k < kCopyKinds; ++k) {
    const CopyKind kind = CopyKind(k);
    if (isNegative(kind)) continue;
    std::string row = "  | " + std::string(kindLabel(kind)) + " |";
    char cell[32];
    for (const Tally* t : {static_cast<const Tally*>(off), static_cast<const Tally*>(on), aloneFor(kind)})
      for (int l = 0; l < kLevels; ++l) {
        if (t)
          std::snprintf(cell, sizeof cell, " %.1f |", t[l].recall(kind));
        else
          std::snprintf(cell, sizeof cell, " |");
        row += cell;
      }
    bool met = true;
    const char* what = "";
    for (int l = 0; l < kLevels; ++l) {
      const double ceiling = on[l].recall(CopyKind::PngExport), got = on[l].recall(kind);
      switch (targetOf(kind)) {
        case Target::Format: what = "PNG export - 3"; met = met && got >= ceiling - 3; break;
        case Target::Camera: what = "PNG export - 2"; met = met && got >= ceiling - 2; break;
        case Target::Turn: what = "PNG export - 5"; met = met && got >= ceiling - 5; break;
        case Target::Ceiling: case Target::Other: what = "off - 2"; met = met && got >= off[l].recall(kind) - 2; break;
      }
    }
    allMet = allMet && met;
    std::printf("%s >= %s: %s |\n", row.c_str(), what, met ? "met" : "MISSED");
  }
  std::printf("\n  Wrong groupings: files grouped with a file of another photo; a burst neighbour or an unrelated "
              "picture with any other file (n = files of the kind)\n\n");
  std::printf("  | kind | n | off L1 | off L2 | off L3 | on L1 | on L2 | on L3 | target |\n");
  std::printf("  |---|---|---|---|---|---|---|---|---|\n");
  for (int k = 0; k < kCopyKinds; ++k) {
    const CopyKind kind = CopyKind(k);
    int n = 0;
    for (const auto& f : set.files) n += f.kind == kind;
    std::printf("  | %s | %d |", kindLabel(kind), n);
    for (const Tally* t : {off, on})
      for (int l = 0; l < kLevels; ++l) std::printf(" %d |", t[l].wrong[k]);
    if (isNegative(kind)) {
      bool met = true;
      for (int l = 0; l < kLevels; ++l) met = met && on[l].wrong[k] <= 1.1 * off[l].wrong[k];
      allMet = allMet && met;
      std::printf(" on <= 1.1 x off: %s |\n", met ? "met" : "MISSED");
    } else {
      std::printf(" |\n");
    }
  }
  std::printf("\n  negatives grouped wrongly with the choices on and not off, with the nearest file of their group:\n");
  for (int l = 0; l < kLevels; ++l)
    for (const auto& n : on[l].wrongNegatives)
      if (!off[l].wrongNegatives.count(n)) std::printf("    L%d: %s -> %s\n", l + 1, n.c_str(), on[l].linkOf[n].c_str());
  // The same negatives in a library of the originals alone: what the choices themselves join,
  // apart from the chains that the copies they also find make.
  std::set<std::string> folders;
  for (const auto& f : set.files)
    if (f.kind == CopyKind::Original || isNegative(f.kind)) folders.insert(fs::path(f.path).parent_path().string());
  const std::vector<std::string> roots(folders.begin(), folders.end());
  Tally plainOff[kLevels], plainOn[kLevels];
  for (int l = 0; l < kLevels; ++l) plainOff[l] = scanAndCount(set, roots, kThreshold[l], {});
  for (int l = 0; l < kLevels; ++l) plainOn[l] = scanAndCount(set, roots, kThreshold[l], {true, true, true});
  std::printf("\n  The originals, burst neighbours and unrelated pictures alone (no copies beside them):\n\n");
  std::printf("  | kind | n | off L1 | off L2 | off L3 | on L1 | on L2 | on L3 |\n");
  std::printf("  |---|---|---|---|---|---|---|---|\n");
  for (const CopyKind kind : {CopyKind::Original, CopyKind::Burst, CopyKind::Unrelated}) {
    int n = 0;
    for (const auto& f : set.files) n += f.kind == kind;
    std::printf("  | %s | %d |", kindLabel(kind), n);
    for (const Tally* t : {plainOff, plainOn})
      for (int l = 0; l < kLevels; ++l) std::printf(" %d |", t[l].wrong[int(kind)]);
    std::printf("\n");
  }
  for (int l = 0; l < kLevels; ++l)
    for (const auto& n : plainOn[l].wrongNegatives)
      if (!plainOff[l].wrongNegatives.count(n))
        std::printf("    L%d: %s -> %s\n", l + 1, n.c_str(), plainOn[l].linkOf[n].c_str());
  std::printf("  every target: %s\n", allMet ? "met" : "MISSED");
}

}  // namespace fdbench

/*
 * Builds, or reuses from a cache folder, a labelled set of picture files for measuring recall:
 * from each photo an original and eighteen copies (format exports, orientation-tagged camera
 * copies, turns, mirrors, a resize, a recompression and a burst neighbour), plus one JPEG per
 * unrelated picture. Each file is labelled with its kind, photo index, shot and plain flag.
 * labels.tsv is written only after every file, so when it exists readLabels parses it and nothing
 * is made; otherwise the folder is cleared, the pictures are made in parallel, and the labels are
 * collected under a mutex and sorted by path before being written.
 */
#include "labelled_set.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/threads.h"
#include "resample.h"
#include "scan/state.h"
#include "support/format_files.h"

namespace fdbench {
namespace {

namespace fs = std::filesystem;

// Changing how any file is made changes this, and the set is written again.
constexpr const char* kRecipe = "recall-1";
constexpr int kSide = 1600;  // the longer side of an original, as a phone or an export keeps it

struct KindInfo {
  CopyKind kind;
  const char* label;
  const char* folder;
};
// infoOf indexes this table by the enumerator's value, so the entries must stay in CopyKind's
// order.
constexpr KindInfo kKinds[] = {
    {CopyKind::Original, "original (camera JPEG q92)", "original"},
    {CopyKind::PngExport, "PNG export", "png"},
    {CopyKind::HeicExport, "HEIC export (q70)", "heic"},
    {CopyKind::WebpExport, "WebP export (q75)", "webp"},
    {CopyKind::TiffExport, "TIFF export (deflate)", "tiff"},
    {CopyKind::AvifExport, "AVIF export (q70)", "avif"},
    {CopyKind::CameraPng, "camera copy, PNG + eXIf tag", "camera-png"},
    {CopyKind::CameraJpeg, "camera copy, JPEG q90 + EXIF tag", "camera-jpeg"},
    {CopyKind::Turn90Png, "turned 90°, PNG", "turn90-png"},
    {CopyKind::Turn180Png, "turned 180°, PNG", "turn180-png"},
    {CopyKind::Turn270Png, "turned 270°, PNG", "turn270-png"},
    {CopyKind::Turn90Jpeg, "turned 90°, JPEG q85", "turn90-jpeg"},
    {CopyKind::Turn180Jpeg, "turned 180°, JPEG q85", "turn180-jpeg"},
    {CopyKind::Turn270Jpeg, "turned 270°, JPEG q85", "turn270-jpeg"},
    {CopyKind::MirroredPng, "mirrored, PNG", "mirrored-png"},
    {CopyKind::MirroredJpeg, "mirrored, JPEG q85", "mirrored-jpeg"},
    {CopyKind::Resized, "resized to half (JPEG q90)", "resized"},
    {CopyKind::Recompressed, "recompressed (JPEG q55)", "recompressed"},
    {CopyKind::Burst, "burst neighbour (pan 3 %, zoom 1.06)", "burst"},
    {CopyKind::Unrelated, "unrelated picture", "unrelated"},
};

const KindInfo& infoOf(CopyKind k) { return kKinds[int(k)]; }

std::string png(const fdtest::RgbImage& img) { return fdtest::makePng(img.w, img.h, img.px, {}); }
std::string jpeg(const fdtest::RgbImage& img, int quality) { return fdtest::makeJpeg(img, {.quality = quality}); }

// Every file made from one photo: its copies of each kind and its burst neighbour.
std::vector<std::pair<CopyKind, std::string>> filesOfPhoto(const fdtest::RgbImage& source, int index) {
  // Every copy is made from this version, whose longer side is 1600, and not from the source at
  // full size.
  const fdtest::RgbImage m = withLongSide(source, kSide);
  // A camera stores the pixels as the sensor lay and tags how to show them: tag 6 is shown
  // turned 90° clockwise, tag 8 turned 90° anticlockwise.
  const int tag = index % 2 ? 8 : 6;
  // Three quarter turns for tag 6 and one for tag 8, so that a viewer applying the tag's turn
  // shows m again; odd indices get tag 8 and even ones tag 6.
  const fdtest::RgbImage stored = turned(m, tag == 6 ? 3 : 1);
  std::vector<std::pair<CopyKind, std::string>> out = {
      {CopyKind::Original, jpeg(m, 92)},
      {CopyKind::PngExport, png(m)},
      {CopyKind::HeicExport, fdtest::makeHeic(m, 70)},
      {CopyKind::WebpExport, fdtest::makeWebp(m, false, 75)},
      {CopyKind::TiffExport, fdtest::makeTiff(m, 0, true)},
      {CopyKind::AvifExport, fdtest::makeAvif(m, 70)},
      {CopyKind::CameraPng, fdtest::withOrientationTag(png(stored), tag)},
      {CopyKind::CameraJpeg, fdtest::withOrientationTag(jpeg(stored, 90), tag)},
      {CopyKind::MirroredPng, png(turned(m, 0, true))},
      {CopyKind::MirroredJpeg, jpeg(turned(m, 0, true), 85)},
      {CopyKind::Resized, jpeg(withLongSide(m, kSide / 2), 90)},
      {CopyKind::Recompressed, jpeg(m, 55)},
      {CopyKind::Burst, jpeg(shotOf(source, m.w, m.h, 1.06, 0.03, 0.02), 92)},
  };
  const CopyKind pngTurns[] = {CopyKind::Turn90Png, CopyKind::Turn180Png, CopyKind::Turn270Png};
  const CopyKind jpegTurns[] = {CopyKind::Turn90Jpeg, CopyKind::Turn180Jpeg, CopyKind::Turn270Jpeg};
  // q is the number of quarter turns, and q - 1 picks the matching kinds: 3 formats × 2 plus the
  // 13 above make 19 files per photo.
  for (int q = 1; q <= 3; ++q) {
    const fdtest::RgbImage t = turned(m, q);
    out.push_back({pngTurns[q - 1], png(t)});
    out.push_back({jpegTurns[q - 1], jpeg(t, 85)});
  }
  return out;
}

const char* extensionOf(CopyKind k) {
  switch (k) {
    case CopyKind::PngExport: case CopyKind::CameraPng: case CopyKind::Turn90Png: case CopyKind::Turn180Png:
    case CopyKind::Turn270Png: case CopyKind::MirroredPng: return ".png";
    case CopyKind::HeicExport: return ".heic";
    case CopyKind::WebpExport: return ".webp";
    case CopyKind::TiffExport: return ".tif";
    case CopyKind::AvifExport: return ".avif";
    // Covers the original, the camera JPEG, the JPEG turns and mirror, the resize, the
    // recompression, the burst and the unrelated pictures.
    default: return ".jpg";
  }
}

std::vector<LabelledFile> readLabels(const fs::path& root, const fs::path& labels) {
  std::vector<LabelledFile> files;
  std::ifstream in(labels);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    LabelledFile f;
    int kind = 0, plain = 0;
    std::string rel;
    // Each line holds kind, photo, shot and plain, then the rest of the line as the relative path,
    // so a path may contain spaces; a line that doesn't parse is skipped, and a missing file gives
    // an empty set.
    if (!(row >> kind >> f.photo >> f.shot >> plain) || !std::getline(row >> std::ws, rel)) continue;
    f.kind = CopyKind(kind), f.plain = plain != 0, f.path = (root / rel).string();
    files.push_back(f);
  }
  return files;
}

}  // namespace

const char* kindLabel(CopyKind k) { return infoOf(k).label; }

LabelledSet labelledSet(const std::string& cacheDir, const Wallpapers& w) {
  LabelledSet set;
  const fs::path root = fs::path(cacheDir) / kRecipe;
  set.root = root.string();
  for (const auto& p : w.photos) set.photoNames.push_back(p.name);
  const fs::path labels = root / "labels.tsv";  // written last: its presence says the set is whole
  if (fs::exists(labels)) {
    set.files = readLabels(root, labels);
    return set;
  }
  // With no labels file, anything under the root is a partial set from an interrupted run and is
  // removed before making files again.
  fs::remove_all(root);
  std::mutex mu;
  std::vector<std::pair<std::string, LabelledFile>> made;  // path relative to root, label
  const size_t photos = w.photos.size(), all = photos + w.unrelated.size();
  fd::forEachIndex(all, fd::workerCount(), [&](size_t i) {
    const bool isPhoto = i < photos;
    const Wallpaper& src = isPhoto ? w.photos[i] : w.unrelated[i - photos];
    const fdtest::RgbImage img = loadPicture(src.path);
    // A picture that can't be loaded yields no files and no labels.
    if (img.px.empty()) return;
    std::vector<std::pair<CopyKind, std::string>> files;
    if (isPhoto)
      files = filesOfPhoto(img, int(i));
    else
      files.push_back({CopyKind::Unrelated, jpeg(withLongSide(img, kSide), 90)});
    for (auto& [kind, bytes] : files) {
      char name[256];
      // The zero-padded index in the name keeps two sources with the same name apart.
      std::snprintf(name, sizeof name, "%s/%03zu-%s%s", infoOf(kind).folder, i, src.name.c_str(), extensionOf(kind));
      fs::create_directories((root / name).parent_path());
      fdtest::writeFile((root / name).string(), bytes);
      LabelledFile f{(root / name).string(), kind, isPhoto ? int(i) : -1, 0, src.plain};
      // One shot for a photo and its copies, another for its burst neighbour, one for each
      // unrelated picture.
      f.shot = isPhoto ? (kind == CopyKind::Burst ? int(all + i) : int(i)) : int(i);
      // Only the push is locked, so encoding and writing files run in parallel.
      std::lock_guard lock(mu);
      made.push_back({name, f});
    }
  }, 1);
  // Threads finish in any order; sorting by path gives the same labels.tsv and the same order of
  // set.files on every run.
  std::sort(made.begin(), made.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text;
  for (const auto& [rel, f] : made) {
    text += std::to_string(int(f.kind)) + "\t" + std::to_string(f.photo) + "\t" + std::to_string(f.shot) + "\t" +
            (f.plain ? "1" : "0") + "\t" + rel + "\n";
    set.files.push_back(f);
  }
  fdtest::writeFile(labels.string(), text);
  return set;
}

}  // namespace fdbench

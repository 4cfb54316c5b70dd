#include "scan/twins.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "core/paths.h"
#include "core/threads.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "scan/state.h"

namespace fd {
namespace {

// The files of one set side by side read into at most this much buffer, in pieces of at most
// kMaxPiece each: large enough that one read call moves a good amount, small enough to stay
// in the core's cache while it is compared and hashed.
constexpr size_t kSetBuffer = size_t(2) << 20;
constexpr size_t kMaxPiece = size_t(64) << 10;

// A file of a known size, read from its start to its end.
class Pieces {
 public:
  bool open(const std::string& path, int64_t size) {
    size_ = size;
    return file_.open(path) == OpenResult::Ok;
  }
  int64_t left() const { return size_ - at_; }

  // The next min(n, left()) bytes into `buf`, which has room for one byte more. False when
  // they cannot all be had, or when the file goes on past its size: either way it has changed
  // since the walk saw it. The last piece asks for that one byte more, to see the end.
  bool next(uint8_t* buf, int64_t n) {
    n = std::min(n, left());
    const int64_t want = n == left() ? n + 1 : n;
    int64_t got = 0;
    for (int64_t r = 1; got < want && r > 0; got += r) {
      r = file_.read(buf + got, want - got);
      if (r < 0) return false;
    }
    countBytesRead(uint64_t(got));
    at_ += n;
    return got == n;
  }

 private:
  InputFile file_;
  int64_t size_ = 0, at_ = 0;
};

// Room for the pieces of a set, each with one byte more.
uint8_t* setBuffer() {
  thread_local std::unique_ptr<uint8_t[]> buffer(new uint8_t[kSetBuffer + kMaxSideBySide]);
  return buffer.get();
}

// The files of a set, each with the IDs of every path that names it: hard links (and a file
// reached twice) are one file, read once.
using Files = std::vector<std::vector<size_t>>;

Files filesOf(const std::vector<ItemRef>& items, const std::vector<size_t>& set) {
  Files files;
  std::map<std::pair<uint64_t, uint64_t>, size_t> byIdentity;  // (volume, index) -> position
  for (size_t id : set) {
    const FileIdentity& f = items[id]->Identity;
    if (f.known) {
      const auto [at, fresh] = byIdentity.emplace(std::pair(f.volume, f.index), files.size());
      if (!fresh) {
        files[at->second].push_back(id);
        continue;
      }
    }
    files.push_back({id});
  }
  return files;
}

// How many paths the files at these positions have in all: two or more make twins.
size_t pathsOf(const Files& files, const std::vector<size_t>& positions) {
  size_t n = 0;
  for (size_t pos : positions) n += files[pos].size();
  return n;
}

void markTwins(const Files& files, const std::vector<size_t>& positions, const std::string& sha, Twins& out) {
  for (size_t pos : positions)
    for (size_t id : files[pos]) {
      out.twin[id] = 1;
      out.sha[id] = sha;
    }
}

// Files of a set whose first pieces are alike are probed once: a picture among them has its
// dimensions without being opened again. Left to the analysis when the header runs on.
void probeFirstPiece(const std::vector<ItemRef>& items, const Files& files, const std::vector<size_t>& positions,
                     const uint8_t* bytes, int64_t n, bool whole, Twins& out) {
  std::optional<Probe> probe;
  for (size_t pos : positions)
    for (size_t id : files[pos]) {
      if (!isDecodableExt(extOf(items[id]->Path))) continue;
      if (!probe) probe = probeImage(bytes, size_t(n), whole);
      if (probe->status != ProbeStatus::NeedMore) out.probe[id] = *probe;
    }
}

// Files of a set whose bytes have been the same so far, with the SHA-256 of those bytes.
struct Run {
  std::vector<size_t> files;  // positions in the set
  std::unique_ptr<Sha256> sha;
};

// Reads the files of a set side by side, a piece of each at a time. At each piece a run of
// files parts where their bytes do; a file left alone has no twin and is read no further.
void compareSideBySide(const std::vector<ItemRef>& items, const Files& files, Twins& out) {
  const int64_t size = items[files[0][0]]->Size;
  const auto piece = int64_t(std::clamp(kSetBuffer / files.size(), size_t(kEdgeBytes), kMaxPiece));
  uint8_t* const buffer = setBuffer();
  const auto pieceOf = [&](size_t pos) { return buffer + pos * size_t(piece + 1); };

  std::vector<Pieces> readers(files.size());
  std::vector<Run> runs(1);
  runs[0].sha = std::make_unique<Sha256>();
  for (size_t pos = 0; pos < files.size(); ++pos)
    if (readers[pos].open(items[files[pos][0]]->Path, size)) runs[0].files.push_back(pos);

  int64_t left = size;
  do {  // an empty file too is read once, to see that it still is
    if (cancelFlag.load() != 0) return;
    const int64_t n = std::min(piece, left);
    std::vector<Run> parted;
    for (Run& run : runs) {
      std::vector<std::vector<size_t>> alike;  // the run's files by the bytes of this piece
      for (size_t pos : run.files) {
        if (!readers[pos].next(pieceOf(pos), n)) continue;  // changed or unreadable: not judged
        const auto same = std::find_if(alike.begin(), alike.end(), [&](const std::vector<size_t>& a) {
          return std::memcmp(pieceOf(a[0]), pieceOf(pos), size_t(n)) == 0;
        });
        if (same == alike.end())
          alike.push_back({pos});
        else
          same->push_back(pos);
      }
      std::erase_if(alike, [&](const std::vector<size_t>& part) {
        if (pathsOf(files, part) > 1) return false;
        out.noTwin[files[part[0]][0]] = 1;  // alone: read no further
        return true;
      });
      if (left == size)  // the first piece holds the header of a picture
        for (const auto& part : alike) probeFirstPiece(items, files, part, pieceOf(part[0]), n, n == size, out);
      // The bytes so far were hashed once for the run; where it parts, each part goes on from
      // a copy of that hash, and the last takes the run's own.
      for (size_t i = 0; i < alike.size(); ++i)
        parted.push_back({std::move(alike[i]), i + 1 < alike.size() ? std::make_unique<Sha256>(*run.sha)
                                                                    : std::move(run.sha)});
    }
    for (Run& run : parted) run.sha->update(pieceOf(run.files[0]), size_t(n));
    runs = std::move(parted);
    left -= n;
  } while (left > 0 && !runs.empty());
  for (Run& run : runs) markTwins(files, run.files, sha256Hex(run.sha->finish()), out);
}

// A set too large to read side by side: each file is hashed on its own, and files that share
// a SHA-256 are twins.
void hashOneByOne(const std::vector<ItemRef>& items, const std::vector<const Fingerprints*>& recalled,
                  const Files& files, Twins& out) {
  std::map<std::string, std::vector<size_t>> bySha;  // positions
  uint8_t* const buffer = setBuffer();
  Sha256 sha;
  for (size_t pos = 0; pos < files.size(); ++pos) {
    if (cancelFlag.load() != 0) return;
    const Item& item = *items[files[pos][0]];
    if (const Fingerprints* known = recalled[files[pos][0]]; known && known->shaDone) {
      bySha[known->sha].push_back(pos);
      continue;
    }
    Pieces file;
    bool whole = file.open(item.Path, item.Size);
    do {  // an empty file too is read once, to see that it still is
      const int64_t n = std::min(int64_t(kMaxPiece), file.left());
      whole = whole && file.next(buffer, n);
      if (whole) sha.update(buffer, size_t(n));
    } while (whole && file.left() > 0);
    const std::string hex = sha256Hex(sha.finish());  // also starts over after a failed read
    if (whole) bySha[hex].push_back(pos);
  }
  for (const auto& [hex, positions] : bySha) {
    if (pathsOf(files, positions) > 1) {
      markTwins(files, positions, hex, out);
      continue;
    }
    const size_t id = files[positions[0]][0];
    out.sha[id] = hex;
    out.noTwin[id] = 1;
  }
}

// A set whose files are all unchanged since the last scan, which knew each one's SHA-256 or
// that it had no twin, is settled from there. False when some file needs reading.
bool settleFromMemory(const std::vector<const Fingerprints*>& recalled, const std::vector<size_t>& set, Twins& out) {
  std::map<std::string_view, int> shaCounts;
  for (size_t id : set) {
    const Fingerprints* known = recalled[id];
    if (!known || !(known->shaDone || known->noTwin)) return false;
    if (known->shaDone) ++shaCounts[known->sha];
  }
  for (size_t id : set)
    if (recalled[id]->shaDone && shaCounts[recalled[id]->sha] > 1) out.twin[id] = 1;
  return true;
}

}  // namespace

void findTwins(const std::vector<ItemRef>& items, const std::vector<const Fingerprints*>& recalled,
               const std::vector<std::vector<size_t>>& all, Twins& out,
               const std::function<void(const std::vector<size_t>&)>& settled) {
  // The largest sets first, so that no large one is left alone at the end.
  std::vector<const std::vector<size_t>*> sets;
  for (const auto& s : all) sets.push_back(&s);
  const auto bytesOf = [&](const std::vector<size_t>* s) { return items[s->front()]->Size * int64_t(s->size()); };
  std::stable_sort(sets.begin(), sets.end(), [&](auto* a, auto* b) { return bytesOf(a) > bytesOf(b); });
  // Sets the memory settles need no reading: no thread is started for them.
  std::erase_if(sets, [&](const std::vector<size_t>* set) {
    if (!settleFromMemory(recalled, *set, out)) return false;
    settled(*set);
    return true;
  });
  forEachIndex(sets.size(), kFilesInFlight, [&](size_t k) {
    const std::vector<size_t>& set = *sets[k];
    if (cancelFlag.load() != 0) return;
    const Files files = filesOf(items, set);
    if (files.size() > kMaxSideBySide)
      hashOneByOne(items, recalled, files, out);
    else
      compareSideBySide(items, files, out);
    if (cancelFlag.load() != 0) return;  // cut short: not settled
    settled(set);
  }, 1);
}

}  // namespace fd

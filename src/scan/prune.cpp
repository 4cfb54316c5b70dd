#include "scan/prune.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "core/threads.h"
#include "platform/files.h"
#include "scan/state.h"

namespace fd {
namespace {

// Digests `n` bytes from `offset` on; false when they cannot all be had: the file cannot be
// read, or is no longer as long as the walk found it.
bool digestPiece(const std::string& path, int64_t offset, int64_t n, Sha256Digest& out) {
  InputFile f;
  if (f.open(path) != OpenResult::Ok) return false;
  std::array<uint8_t, kEdgeBytes> buf;
  int64_t got = 0;
  while (got < n) {
    const int64_t r = f.readAt(offset + got, buf.data() + got, n - got);
    if (r <= 0) return false;
    got += r;
  }
  countBytesRead(uint64_t(got));
  out = sha256(buf.data(), size_t(n));
  return true;
}

// The runs of files that share their key, each of two or more, in order of the key.
template <class Key>
std::vector<std::vector<size_t>> sharedRuns(const std::vector<size_t>& files, const Key& key) {
  std::vector<std::pair<decltype(key(0)), size_t>> keyed;
  keyed.reserve(files.size());
  for (size_t i : files) keyed.emplace_back(key(i), i);
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::vector<size_t>> runs;
  for (size_t i = 0, j; i < keyed.size(); i = j) {
    for (j = i + 1; j < keyed.size() && keyed[j].first == keyed[i].first;) ++j;
    if (j - i == 1) continue;
    runs.emplace_back();
    for (size_t k = i; k < j; ++k) runs.back().push_back(keyed[k].second);
  }
  return runs;
}

std::vector<size_t> flatten(const std::vector<std::vector<size_t>>& runs) {
  std::vector<size_t> all;
  for (const auto& r : runs) all.insert(all.end(), r.begin(), r.end());
  return all;
}

}  // namespace

Pruned prune(const std::vector<ItemRef>& items, const FingerprintMemory& memory,
             std::vector<const Fingerprints*>& recalled) {
  const size_t n = items.size();  // an item's ID is its position
  Pruned out;
  out.read.resize(n);

  std::unordered_map<int64_t, int64_t> sizeCounts;
  for (const auto& it : items)
    if (!it->OnlineOnly) ++sizeCounts[it->Size];
  std::vector<size_t> files;
  for (size_t i = 0; i < n; ++i)
    if (!items[i]->OnlineOnly && sizeCounts[items[i]->Size] > 1) files.push_back(i);
  if (files.empty()) return out;

  std::vector<EdgeDigests> edges(n);
  for (size_t i : files)
    if (recalled[i]) edges[i] = recalled[i]->edges;
  std::vector<char> readable(n, 0);
  // Reads one end of each file that the memory does not hold, and drops the files that
  // could not be read. A rescan of unchanged files starts no thread here.
  const auto readEnds = [&](bool head) {
    // A file no larger than one end is all head.
    const auto known = [&](size_t i) {
      return head ? edges[i].headDone : edges[i].tailDone || items[i]->Size <= kEdgeBytes;
    };
    std::vector<size_t> toRead;
    for (size_t i : files) {
      if (known(i) && items[i]->Identity.known)
        readable[i] = 1;
      else
        toRead.push_back(i);
    }
    forEachIndex(toRead.size(), kFilesInFlight, [&](size_t k) {
      if (cancelFlag.load() != 0) return;
      const size_t i = toRead[k];
      Item& it = *items[i];
      EdgeDigests& e = edges[i];
      if (!it.Identity.known) {
        // Where the folder listing does not tell which file an entry is, ask before reading
        // it, so that a change while it is read shows at the next scan.
        it.Identity = identityOf(it.Path).value_or(FileIdentity{});
        if ((recalled[i] = memory.recall(it))) e = recalled[i]->edges;
      }
      if (!known(i)) {
        const int64_t piece = std::min(it.Size, kEdgeBytes);
        if (!digestPiece(it.Path, head ? 0 : it.Size - piece, piece, head ? e.head : e.tail)) return;
        (head ? e.headDone : e.tailDone) = true;
        out.read[i] = e;
      }
      readable[i] = 1;
    }, 8);
    std::erase_if(files, [&](size_t i) { return !readable[i]; });
  };

  readEnds(true);
  files = flatten(sharedRuns(files, [&](size_t i) { return std::pair(items[i]->Size, edges[i].head); }));
  std::fill(readable.begin(), readable.end(), 0);
  readEnds(false);
  out.sets = sharedRuns(files, [&](size_t i) {
    return std::tuple(items[i]->Size, edges[i].head, items[i]->Size > kEdgeBytes ? edges[i].tail : Sha256Digest{});
  });
  return out;
}

}  // namespace fd

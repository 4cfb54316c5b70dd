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

// The runs of positions that share their key, each of two or more, in order of the key.
template <class Key>
std::vector<std::vector<size_t>> sharedRuns(const std::vector<size_t>& positions, const Key& key) {
  std::vector<std::pair<decltype(key(0)), size_t>> keyed;
  keyed.reserve(positions.size());
  for (size_t p : positions) keyed.emplace_back(key(p), p);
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

std::vector<std::vector<size_t>> sharedSizes(const std::vector<ItemRef>& items) {
  std::unordered_map<int64_t, std::vector<size_t>> bySize;
  for (const auto& it : items)
    if (!it->OnlineOnly) bySize[it->Size].push_back(size_t(it->ID));
  std::vector<std::vector<size_t>> out;
  for (auto& [size, ids] : bySize)
    if (ids.size() > 1) out.push_back(std::move(ids));
  const auto sizeOf = [&](const std::vector<size_t>& ids) { return items[ids[0]]->Size; };
  std::sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return sizeOf(a) > sizeOf(b); });
  return out;
}

std::vector<std::vector<size_t>> prune(const std::vector<ItemRef>& items, const std::vector<size_t>& files,
                                       const FingerprintMemory& memory, std::vector<const Fingerprints*>& recalled,
                                       std::vector<std::optional<EdgeDigests>>& read) {
  // Everything below works on positions in `files`.
  std::vector<EdgeDigests> edges(files.size());
  for (size_t p = 0; p < files.size(); ++p)
    if (const Fingerprints* known = recalled[files[p]]) edges[p] = known->edges;
  std::vector<size_t> left(files.size());
  for (size_t p = 0; p < left.size(); ++p) left[p] = p;
  std::vector<char> readable(files.size(), 0);
  // Reads one end of each file that the memory does not hold, and drops the files that
  // could not be read. A rescan of unchanged files starts no thread here.
  const auto readEnds = [&](bool head) {
    // A file no larger than one end is all head.
    const auto known = [&](size_t p) {
      return head ? edges[p].headDone : edges[p].tailDone || items[files[p]]->Size <= kEdgeBytes;
    };
    std::vector<size_t> toRead;
    for (size_t p : left) {
      if (known(p) && items[files[p]]->Identity.known)
        readable[p] = 1;
      else
        toRead.push_back(p);
    }
    forEachIndex(toRead.size(), kFilesInFlight, [&](size_t k) {
      if (cancelFlag.load() != 0) return;
      const size_t p = toRead[k], i = files[p];
      Item& it = *items[i];
      EdgeDigests& e = edges[p];
      if (!it.Identity.known) {
        // Where the folder listing does not tell which file an entry is, ask before reading
        // it, so that a change while it is read shows at the next scan.
        it.Identity = identityOf(it.Path).value_or(FileIdentity{});
        if ((recalled[i] = memory.recall(it))) e = recalled[i]->edges;
      }
      if (!known(p)) {
        const int64_t piece = std::min(it.Size, kEdgeBytes);
        if (!digestPiece(it.Path, head ? 0 : it.Size - piece, piece, head ? e.head : e.tail)) return;
        (head ? e.headDone : e.tailDone) = true;
        read[i] = e;
      }
      readable[p] = 1;
    }, 8);
    std::erase_if(left, [&](size_t p) { return !readable[p]; });
  };

  readEnds(true);
  left = flatten(sharedRuns(left, [&](size_t p) { return std::pair(items[files[p]]->Size, edges[p].head); }));
  std::fill(readable.begin(), readable.end(), 0);
  readEnds(false);
  std::vector<std::vector<size_t>> sets = sharedRuns(left, [&](size_t p) {
    const int64_t size = items[files[p]]->Size;
    return std::tuple(size, edges[p].head, size > kEdgeBytes ? edges[p].tail : Sha256Digest{});
  });
  for (auto& set : sets) {
    for (size_t& p : set) p = files[p];
    std::sort(set.begin(), set.end());
  }
  return sets;
}

}  // namespace fd

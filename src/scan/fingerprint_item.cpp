// processItem: read a file once, and only as far as its fingerprints need.
#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

#include "core/paths.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "scan/fingerprint.h"
#include "scan/state.h"

namespace fd {
namespace {

std::atomic<uint64_t> bytesRead{0};

// A header probe starts with this much; EXIF and ICC data before a JPEG frame header can
// make it grow.
constexpr size_t kHeaderRead = size_t(64) << 10;
// A worker keeps its buffer between files unless one file made it larger than this.
constexpr size_t kKeptBuffer = size_t(64) << 20;
// A SHA-256 takes the file in pieces of this size: hashing one while the system reads ahead
// the next, in a buffer that stays in the core's cache.
constexpr size_t kHashPiece = size_t(256) << 10;

// The bytes of the file being analysed. Not a vector: growing one would zero memory that
// the read overwrites anyway.
struct FileBytes {
  std::unique_ptr<uint8_t[]> data;
  size_t capacity = 0, size = 0;
  bool atEnd = false;

  void reserve(size_t n) {
    if (n <= capacity) return;
    n = std::max(n, capacity + capacity / 2);
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[n]);
    if (size > 0) std::copy(data.get(), data.get() + size, bigger.get());
    data = std::move(bigger);
    capacity = n;
  }
  void release() {
    data.reset();
    capacity = size = 0;
  }
};

// Reads on until `limit` bytes are held or the file ends; false on a read error.
bool readUpTo(InputFile& f, FileBytes& b, size_t limit) {
  b.reserve(limit);
  while (!b.atEnd && b.size < limit) {
    int64_t n = f.read(b.data.get() + b.size, int64_t(limit - b.size));
    if (n < 0) return false;
    if (n == 0) b.atEnd = true;
    b.size += size_t(n);
    countBytesRead(uint64_t(n));
  }
  return true;
}

bool readAll(InputFile& f, FileBytes& b) {
  auto st = f.status();
  // A byte beyond the expected size, so that a file which grew meanwhile is read whole too.
  size_t limit = std::max(b.size, st && st->size > 0 ? size_t(st->size) : 0) + 1;
  while (!b.atEnd) {
    if (!readUpTo(f, b, limit)) return false;
    limit = b.size + std::max<size_t>(b.size / 2, kHeaderRead);  // the file grew meanwhile
  }
  return true;
}

// Probes from the first bytes, reading on while the header runs past what is held. A read
// error gives NeedMore: no verdict on the file.
Probe probeReading(InputFile& f, FileBytes& b) {
  size_t limit = kHeaderRead;
  for (;;) {
    if (!readUpTo(f, b, limit)) return {ProbeStatus::NeedMore};
    Probe p = probeImage(b.data.get(), b.size, b.atEnd);
    if (p.status != ProbeStatus::NeedMore) return p;
    limit = b.size * 2;
  }
}

// Feeds the bytes held and then the rest of the file to the SHA-256, piece by piece as they
// come. With `keep` the whole file stays in `b` (to be decoded); otherwise each piece takes
// the place of the last.
bool hashRest(InputFile& f, FileBytes& b, bool keep, std::string& sha) {
  thread_local Sha256 hasher;
  if (keep) {
    const auto st = f.status();
    b.reserve(std::max(b.size, st && st->size > 0 ? size_t(st->size) : 0) + 1);
  }
  hasher.update(b.data.get(), b.size);
  while (!b.atEnd) {
    if (!keep) b.size = 0;
    const size_t from = b.size;
    if (!readUpTo(f, b, b.size + kHashPiece)) {
      hasher.finish();  // starts over for the next file
      return false;
    }
    hasher.update(b.data.get() + from, b.size - from);
  }
  sha = sha256Hex(hasher.finish());
  return true;
}

// What the switches ask for that `found` does not hold yet.
struct Needs {
  bool decodable, sha, probe, hash;
  bool any() const { return sha || probe || hash; }
};

Needs needsOf(const Item& item, bool shaSwitch, bool hashSwitch, const Fingerprints& found) {
  Needs n;
  n.decodable = isDecodableExt(extOf(item.Path));
  n.sha = shaSwitch && !found.shaDone;
  // With both switches off the file can join no group: its dimensions are never shown.
  n.probe = n.decodable && !found.probed && (shaSwitch || hashSwitch);
  const bool mayHash = found.W > 0 && found.W * found.H <= kMaxHashPixels;
  n.hash = hashSwitch && n.decodable && !found.hashDone && (!found.probed || mayHash);
  return n;
}

// Finds out what `found` still lacks of what these switches ask for, reading the file only as
// far as that needs. False when nothing of the file may be kept: it could not be read, or a
// cancel cut its decoding short.
bool learn(const Item& item, bool shaSwitch, bool hashSwitch, Fingerprints& found, FileBytes& bytes) {
  const Needs needs = needsOf(item, shaSwitch, hashSwitch, found);
  // Without a SHA-256 to compute or a picture to look at, the content is never needed.
  if (!needs.any()) return true;
  InputFile f;
  if (f.open(item.Path) != OpenResult::Ok) return false;

  if (needs.probe) {
    const Probe probe = probeReading(f, bytes);
    // A read error is no verdict on the file; a probe that fails on what was read is.
    if (probe.status == ProbeStatus::NeedMore) return false;
    found.probed = true;
    if (probe.status == ProbeStatus::Ok) {
      found.W = probe.w;
      found.H = probe.h;
    }
  }
  const bool hashAsked = hashSwitch && needs.decodable && !found.hashDone;
  const bool decode = hashAsked && found.W > 0 && found.W * found.H <= kMaxHashPixels;
  if (needs.sha) {
    if (!hashRest(f, bytes, decode, found.sha)) return false;
    found.shaDone = true;
  }
  if (!hashAsked) return true;
  found.hashDone = true;
  if (!decode) return true;  // never decoded
  if (!readAll(f, bytes)) return false;

  thread_local Picture picture;
  // A cancel ends a long decode too: the scan then publishes nothing, and the file's decoding
  // is not over, so nothing of it is kept.
  if (!decodePicture(bytes.data.get(), bytes.size, hashRows, picture, &cancelFlag))
    return cancelFlag.load() == 0;
  const Hash128 hash = hash128(picture);
  found.h[0] = hash.h[0];
  found.h[1] = hash.h[1];
  found.hashOK = hash.ok;
  return true;
}

}  // namespace

void fillFrom(Item& item, bool shaSwitch, bool hashSwitch, const Fingerprints& found) {
  if (shaSwitch) item.sha = found.sha;
  if (shaSwitch || hashSwitch) {
    item.W = found.W;
    item.H = found.H;
  }
  if (hashSwitch) {
    item.h[0] = found.h[0];
    item.h[1] = found.h[1];
    item.hashOK = found.hashOK;
  }
}

std::optional<Fingerprints> processItemReusing(Item& item, bool shaSwitch, bool hashSwitch,
                                               const Fingerprints& known) {
  // Opening a cloud file kept online only would download it: it stays as a file that could
  // not be read.
  if (item.OnlineOnly) return std::nullopt;
  thread_local FileBytes bytes;
  bytes.size = 0;
  bytes.atEnd = false;
  Fingerprints found = known;
  const bool whole = learn(item, shaSwitch, hashSwitch, found, bytes);
  if (bytes.capacity > kKeptBuffer) bytes.release();
  // A file that turns out unreadable keeps no fields, as if it could not be read at first.
  if (!whole) return std::nullopt;
  fillFrom(item, shaSwitch, hashSwitch, found);
  return found;
}

bool needsReading(const Item& item, bool shaSwitch, bool hashSwitch, const Fingerprints& known) {
  return !item.OnlineOnly && needsOf(item, shaSwitch, hashSwitch, known).any();
}

void processItem(Item& item, bool shaSwitch, bool hashSwitch) {
  processItemReusing(item, shaSwitch, hashSwitch, {});
}

uint64_t fingerprintBytesRead() { return bytesRead.load(std::memory_order_relaxed); }
void countBytesRead(uint64_t n) { bytesRead.fetch_add(n, std::memory_order_relaxed); }

}  // namespace fd

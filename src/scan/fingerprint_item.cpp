// processItem: read a file once, and only as far as its fingerprints need.
#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

#include "core/paths.h"
#include "image/orientation.h"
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
Probe probeReading(InputFile& f, FileBytes& b, FormatSet set) {
  size_t limit = std::max(kHeaderRead, b.size);
  for (;;) {
    if (!readUpTo(f, b, limit)) return {ProbeStatus::NeedMore};
    Probe p = probeImage(b.data.get(), b.size, b.atEnd, set);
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

// The orientation of the stored picture that is shown: the one its tag asks for when the
// scan takes pictures as shown.
int shownOrientation(const ScanChoices& choices, const Fingerprints& found) {
  return choices.upright && found.tag > 0 ? orientationOfTag(found.tag) : 0;
}

// The orientations of the stored picture whose hashes these choices use.
uint8_t hashesWanted(const ScanChoices& choices, const Fingerprints& found) {
  return choices.turns ? uint8_t(0xFF) : uint8_t(1u << shownOrientation(choices, found));
}

// The file holds a picture that these choices look at: probed, and in a format they decode.
bool pictureTaken(const ScanChoices& choices, const Fingerprints& found) {
  return found.W > 0 && (choices.formats || !found.otherFormat);
}

// What the switches ask for that `found` does not hold yet.
struct Needs {
  bool decodable, sha, probe, tag, hash;
  bool any() const { return sha || probe || tag || hash; }
};

Needs needsOf(const Item& item, bool shaSwitch, bool hashSwitch, const ScanChoices& choices,
              const Fingerprints& found) {
  Needs n;
  n.decodable = isDecodableExt(extOf(item.Path), choices.formats);
  n.sha = shaSwitch && !found.shaDone;
  // With both switches off the file can join no group: its dimensions are never shown. A probe
  // that knew only some formats is made again for every format when it found nothing.
  const bool reprobe = choices.formats && !found.allFormats && found.W == 0;
  n.probe = n.decodable && (!found.probed || reprobe) && (shaSwitch || hashSwitch);
  const bool known = found.probed && !reprobe;
  const bool taken = !known || pictureTaken(choices, found);
  n.tag = choices.upright && n.decodable && (shaSwitch || hashSwitch) && taken && found.tag < 0;
  const bool mayHash = !known || (taken && found.W * found.H <= kMaxHashPixels);
  // A picture that could not be decoded once is not tried again for other orientations.
  const bool missing = !found.hashDone || (found.decoded && (hashesWanted(choices, found) & ~found.hashMask) != 0);
  n.hash = hashSwitch && n.decodable && missing && mayHash;
  return n;
}

// The hashes `want` of the picture in `bytes`, into `found`. False when a cancel cut the
// decoding short.
bool hashPicture(const FileBytes& bytes, uint8_t want, const ScanChoices& choices, Fingerprints& found) {
  thread_local Picture picture;
  const FormatSet set = choices.formats ? FormatSet::All : FormatSet::Basic;
  found.hashDone = true;
  // The stored picture's own hash alone reads the defined hash's rows (turnedHashRows gives them too).
  const auto rows = [want](const Bounds& b) { return turnedHashRows(b, want); };
  if (!decodePicture(bytes.data.get(), bytes.size, rows, picture, &cancelFlag, set)) return cancelFlag.load() == 0;
  found.decoded = true;
  const TurnedHashes got = hashTurned(picture, want);
  if (want & 1) {
    found.h[0] = got.of[0].h[0];
    found.h[1] = got.of[0].h[1];
    found.hashOK = got.of[0].ok;
  }
  // The other orientations apart, so that a file hashed unturned holds no more than before.
  if (want & ~1u) {
    auto all = std::make_shared<TurnedHashes>(found.turned ? *found.turned : TurnedHashes{});
    for (int o = 1; o < kOrientations; ++o)
      if (want & (1u << o)) all->of[o] = got.of[o];
    all->mask |= uint8_t(want & ~1u);
    found.turned = std::move(all);
  }
  found.hashMask |= want;
  return true;
}

// Finds out what `found` still lacks of what these switches ask for, reading the file only as
// far as that needs. False when nothing of the file may be kept: it could not be read, or a
// cancel cut its decoding short.
bool learn(const Item& item, bool shaSwitch, bool hashSwitch, const ScanChoices& choices, Fingerprints& found,
           FileBytes& bytes) {
  const Needs needs = needsOf(item, shaSwitch, hashSwitch, choices, found);
  // Without a SHA-256 to compute or a picture to look at, the content is never needed.
  if (!needs.any()) return true;
  InputFile f;
  if (f.open(item.Path) != OpenResult::Ok) return false;

  if (needs.probe) {
    const Probe probe = probeReading(f, bytes, choices.formats ? FormatSet::All : FormatSet::Basic);
    // A read error is no verdict on the file; a probe that fails on what was read is.
    if (probe.status == ProbeStatus::NeedMore) return false;
    found.probed = true;
    found.allFormats = choices.formats;
    if (probe.status == ProbeStatus::Ok) {
      found.W = probe.w;
      found.H = probe.h;
      found.otherFormat = !isBasicFormat(sniffFormat(bytes.data.get(), bytes.size));
    }
  }
  const bool taken = pictureTaken(choices, found);
  // The tag may stand anywhere in some formats: the whole file is read for it.
  if (needs.tag && taken) {
    if (!readAll(f, bytes)) return false;
    found.tag = readOrientationTag(bytes.data.get(), bytes.size);
  }
  // Which hashes are missing is known once the probe and the tag are.
  const bool hashAsked = needsOf(item, shaSwitch, hashSwitch, choices, found).hash;
  const bool decode = hashAsked && taken && found.W * found.H <= kMaxHashPixels;
  if (needs.sha) {
    if (!hashRest(f, bytes, decode || bytes.atEnd, found.sha)) return false;
    found.shaDone = true;
  }
  if (!hashAsked) return true;
  found.hashDone = true;
  if (!decode) return true;  // never decoded
  if (!readAll(f, bytes)) return false;
  // A cancel ends a long decode too: the scan then publishes nothing, and the file's decoding
  // is not over, so nothing of it is kept.
  return hashPicture(bytes, uint8_t(hashesWanted(choices, found) & ~found.hashMask), choices, found);
}

}  // namespace

void fillFrom(Item& item, bool shaSwitch, bool hashSwitch, const Fingerprints& found, const ScanChoices& choices) {
  if (shaSwitch) item.sha = found.sha;
  // An earlier scan may have probed a file that these choices do not decode.
  const bool taken = isDecodableExt(extOf(item.Path), choices.formats) && pictureTaken(choices, found);
  const int shown = taken ? shownOrientation(choices, found) : 0;
  if (shaSwitch || hashSwitch) {
    item.W = taken ? found.W : 0;
    item.H = taken ? found.H : 0;
    if (swapsSides(shown)) std::swap(item.W, item.H);
  }
  if (!hashSwitch) return;
  item.h[0] = item.h[1] = 0;
  item.hashOK = false;
  item.Turned.reset();
  if (!taken || !found.decoded) return;
  const auto has = [&](int o) { return (found.hashMask >> o) & 1; };
  const auto stored = [&](int o) {
    if (o == 0) return Hash128{{found.h[0], found.h[1]}, found.hashOK};
    return found.turned->of[o];
  };
  if (!has(shown)) return;
  const Hash128 own = stored(shown);
  item.h[0] = own.h[0];
  item.h[1] = own.h[1];
  item.hashOK = own.ok;
  if (!choices.turns || !own.ok || found.hashMask != 0xFF) return;
  // The picture as shown, turned: the stored picture turned by the shown orientation first.
  auto turned = std::make_shared<TurnedHashes>();
  turned->mask = 0xFF;
  for (int o = 0; o < kOrientations; ++o) turned->of[o] = stored(composeOrientations(o, shown));
  item.Turned = std::move(turned);
}

std::optional<Fingerprints> processItemReusing(Item& item, bool shaSwitch, bool hashSwitch,
                                               const Fingerprints& known, const ScanChoices& choices) {
  // Opening a cloud file kept online only would download it: it stays as a file that could
  // not be read.
  if (item.OnlineOnly) return std::nullopt;
  thread_local FileBytes bytes;
  bytes.size = 0;
  bytes.atEnd = false;
  Fingerprints found = known;
  const bool whole = learn(item, shaSwitch, hashSwitch, choices, found, bytes);
  if (bytes.capacity > kKeptBuffer) bytes.release();
  // A file that turns out unreadable keeps no fields, as if it could not be read at first.
  if (!whole) return std::nullopt;
  fillFrom(item, shaSwitch, hashSwitch, found, choices);
  return found;
}

bool needsReading(const Item& item, bool shaSwitch, bool hashSwitch, const Fingerprints& known,
                  const ScanChoices& choices) {
  return !item.OnlineOnly && needsOf(item, shaSwitch, hashSwitch, choices, known).any();
}

void processItem(Item& item, bool shaSwitch, bool hashSwitch, const ScanChoices& choices) {
  processItemReusing(item, shaSwitch, hashSwitch, {}, choices);
}

uint64_t fingerprintBytesRead() { return bytesRead.load(std::memory_order_relaxed); }
void countBytesRead(uint64_t n) { bytesRead.fetch_add(n, std::memory_order_relaxed); }

}  // namespace fd

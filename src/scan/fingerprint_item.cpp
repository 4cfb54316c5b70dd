// processItem: read a file once, and only as far as its fingerprints need.
#include <algorithm>
#include <atomic>
#include <memory>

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
    bytesRead.fetch_add(uint64_t(n), std::memory_order_relaxed);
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

// Probes from the first bytes, reading on while the header runs past what is held.
Probe probeReading(InputFile& f, FileBytes& b) {
  size_t limit = kHeaderRead;
  for (;;) {
    if (!readUpTo(f, b, limit)) return {};
    Probe p = probeImage(b.data.get(), b.size, b.atEnd);
    if (p.status != ProbeStatus::NeedMore) return p;
    limit = b.size * 2;
  }
}

void analyse(Item& item, bool shaSwitch, bool hashSwitch, FileBytes& bytes) {
  // Opening a cloud file kept online only would download it: it stays as a file that could
  // not be read.
  if (item.OnlineOnly) return;
  const bool decodable = isDecodableExt(extOf(item.Path));
  // Without a SHA-256 to compute or a picture to look at, the content is never needed.
  if (!shaSwitch && !decodable) return;
  InputFile f;
  if (f.open(item.Path) != OpenResult::Ok) return;

  Probe probe;
  if (shaSwitch) {
    if (!readAll(f, bytes)) return;
    item.sha = sha256Hex(bytes.data.get(), bytes.size);
    if (!decodable) return;
    probe = probeImage(bytes.data.get(), bytes.size, true);
  } else {
    probe = probeReading(f, bytes);
  }
  if (probe.status != ProbeStatus::Ok) return;
  const bool hashIt = hashSwitch && probe.w * probe.h <= kMaxHashPixels;
  // A file that turns out unreadable further on keeps no fields, as if read whole at first.
  if (hashIt && !readAll(f, bytes)) return;
  item.W = probe.w;
  item.H = probe.h;
  if (!hashIt) return;

  thread_local Picture picture;
  // A cancel ends a long decode too; the scan then publishes nothing, so the fields of a
  // file cut short do not matter.
  if (!decodePicture(bytes.data.get(), bytes.size, hashRows, picture, &cancelFlag)) return;
  Hash128 hash = hash128(picture);
  item.h[0] = hash.h[0];
  item.h[1] = hash.h[1];
  item.hashOK = hash.ok;
}

}  // namespace

void processItem(Item& item, bool shaSwitch, bool hashSwitch) {
  thread_local FileBytes bytes;
  bytes.size = 0;
  bytes.atEnd = false;
  analyse(item, shaSwitch, hashSwitch, bytes);
  if (bytes.capacity > kKeptBuffer) bytes.release();
}

uint64_t fingerprintBytesRead() { return bytesRead.load(std::memory_order_relaxed); }

}  // namespace fd

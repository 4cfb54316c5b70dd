#pragma once
// The hash stage: which files of the prune's sets have a byte-identical twin, and the SHA-256
// of each that has. The files of a set are read side by side and compared piece by piece: a
// file leaves at the first piece that no other file shares (a scan with white margins is
// told apart where its text begins), and identical files share one SHA-256, computed once.
// Paths of one file (hard links) are read as one.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/codec.h"
#include "scan/fingerprint.h"
#include "scan/prune.h"
#include "scan/records.h"

namespace fd {

struct Twins {
  explicit Twins(size_t items) : twin(items, 0), sha(items), noTwin(items, 0), probe(items) {}
  std::vector<char> twin;                       // by item ID: another file has the same bytes
  std::vector<std::optional<std::string>> sha;  // by item ID: the SHA-256 this scan found
  std::vector<char> noTwin;                     // by item ID: compared with its set, like none of it
  std::vector<std::optional<Probe>> probe;      // by item ID: a picture's header, probed on the way
};

// Settles every one of `sets` (IDs of files that share their size and both ends, as the prune
// finds them), the largest first, several at once, into `out`, and calls `settled` with each
// set (on the thread that settled it) once it is. A set whose files the memory holds unchanged
// (`recalled`, by ID), each with its SHA-256 or its verdict, is settled without reading. A
// file that cannot be read whole is neither twin nor judged. Stops when the scan is cancelled:
// the sets not settled by then are not passed to `settled`.
void findTwins(const std::vector<ItemRef>& items, const std::vector<const Fingerprints*>& recalled,
               const std::vector<std::vector<size_t>>& sets, Twins& out,
               const std::function<void(const std::vector<size_t>&)>& settled);

// A set of more files than this is hashed file by file instead: side by side, each file would
// hold an open handle and a piece of buffer at once.
inline constexpr size_t kMaxSideBySide = 64;

}  // namespace fd

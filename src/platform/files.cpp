#include "platform/files.h"

namespace fd {

bool readToEnd(InputFile& f, std::vector<uint8_t>& out) {
  out.clear();
  auto st = f.status();
  size_t want = st && st->size > 0 ? size_t(st->size) : 0;
  // One read for the expected size, then a little more to notice growth or the end.
  for (size_t chunk = want + 1;; chunk = std::max<size_t>(chunk, 1 << 16)) {
    size_t at = out.size();
    out.resize(at + chunk);
    int64_t n = f.read(out.data() + at, int64_t(chunk));
    if (n < 0) {
      out.clear();
      return false;
    }
    out.resize(at + size_t(n));
    if (n == 0) return true;
  }
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  InputFile f;
  if (f.open(path) != OpenResult::Ok) return false;
  return readToEnd(f, out);
}

}  // namespace fd

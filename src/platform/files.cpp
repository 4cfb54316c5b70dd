#include "platform/files.h"

namespace fd {

bool readToEnd(InputFile& f, std::vector<uint8_t>& out) {
  out.clear();
  auto st = f.status();
  // The expected size in one buffer of just that size; past it, a small read tells the end
  // from growth, so that reading a whole file holds no more memory than the file.
  out.resize(st && st->size > 0 ? size_t(st->size) : 0);
  size_t got = 0;
  int64_t n = 1;  // the last read's count: 0 at the end, negative on an error
  while (got < out.size() && (n = f.read(out.data() + got, int64_t(out.size() - got))) > 0) got += size_t(n);
  out.resize(got);  // shorter when the file shrank meanwhile
  uint8_t more[16384];
  while (n > 0 && (n = f.read(more, int64_t(sizeof more))) > 0)
    out.insert(out.end(), more, more + n);  // it grew meanwhile
  if (n < 0) out.clear();
  return n == 0;
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  InputFile f;
  if (f.open(path) != OpenResult::Ok) return false;
  return readToEnd(f, out);
}

}  // namespace fd

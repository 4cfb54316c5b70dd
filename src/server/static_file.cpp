#include "server/static_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

#include "core/paths.h"
#include "platform/files.h"
#include "server/http_date.h"
#include "server/replies.h"

namespace fd {

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A run of decimal digits, nothing else; -1 when empty, not a number or too large.
int64_t digitsValue(std::string_view s) {
  if (s.empty() || s.size() > 18) return -1;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::optional<std::vector<ByteRange>> fitRanges(std::string_view header, int64_t size) {
  header = trimmed(header);
  if (header.substr(0, 6) != "bytes=") return std::nullopt;
  std::string_view spec = header.substr(6);
  std::vector<ByteRange> fitted;
  int64_t total = 0;
  while (true) {
    const size_t comma = spec.find(',');
    const std::string_view one = trimmed(spec.substr(0, comma));
    const size_t dash = one.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view a = trimmed(one.substr(0, dash)), b = trimmed(one.substr(dash + 1));
    const int64_t first = a.empty() ? -1 : digitsValue(a);
    const int64_t last = b.empty() ? -1 : digitsValue(b);
    if ((!a.empty() && first < 0) || (!b.empty() && last < 0) || (a.empty() && b.empty()))
      return std::nullopt;
    if (first >= 0 && last >= 0 && last < first) return std::nullopt;
    int64_t start, end;
    if (first < 0) {  // the last N bytes
      start = std::max<int64_t>(0, size - last);
      end = size - 1;
    } else {
      start = first;
      end = (last < 0 || last >= size) ? size - 1 : last;
    }
    if (last != 0 || first >= 0) {  // "-0" asks for nothing
      if (start < size && start <= end) {
        fitted.push_back({start, end});
        total += end - start + 1;
      }
    }
    if (comma == std::string_view::npos) break;
    spec = spec.substr(comma + 1);
  }
  if (fitted.empty()) return std::nullopt;
  // Asking for more than the whole file in pieces: send it whole instead.
  if (total > size) fitted.clear();
  return fitted;
}

std::string contentTypeFor(const std::string& path, const unsigned char* h, size_t n) {
  static const std::pair<const char*, const char*> byExt[] = {
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"},
      {".gif", "image/gif"},  {".bmp", "image/bmp"},   {".webp", "image/webp"},
      {".heic", "image/heic"}, {".heif", "image/heif"}, {".tif", "image/tiff"},
      {".tiff", "image/tiff"}};
  const std::string ext = extOf(path);
  for (const auto& [e, type] : byExt)
    if (ext == e) return type;
  auto starts = [&](const char* sig, size_t len) { return n >= len && std::memcmp(h, sig, len) == 0; };
  if (starts("\xFF\xD8\xFF", 3)) return "image/jpeg";
  if (starts("\x89PNG\r\n\x1A\n", 8)) return "image/png";
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "image/gif";
  if (starts("BM", 2)) return "image/bmp";
  if (n >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WEBP", 4) == 0)
    return "image/webp";
  return "application/octet-stream";
}

namespace {

std::string contentRange(const ByteRange& r, int64_t size) {
  return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + std::to_string(size);
}

// Reads the bytes of a reply's parts, keeping the last block read: many small ranges of one
// region of the file cost one read.
class RangeReader {
 public:
  explicit RangeReader(InputFile& file) : file_(file), block_(kBlock) {}

  // Appends `n` bytes from `at` (at most one block); false when the file has fewer (it
  // shrank or failed).
  bool append(int64_t at, int64_t n, std::string& out) {
    if (at < blockAt_ || at + n > blockAt_ + blockLength_) {
      blockAt_ = at;
      blockLength_ = std::max<int64_t>(0, file_.readAt(at, block_.data(), kBlock));
      if (blockLength_ < n) return false;
    }
    out.append(block_.data() + (at - blockAt_), size_t(n));
    return true;
  }

  static constexpr int64_t kBlock = 64 * 1024;

 private:
  InputFile& file_;
  std::vector<char> block_;
  int64_t blockAt_ = 0, blockLength_ = 0;
};

// Sends `ranges` of the file (the whole file when empty) as the reply body, read while it is
// sent; several ranges go as multipart/byteranges.
void streamFile(Reply& res, std::shared_ptr<InputFile> file, int64_t size, const std::string& type,
                const std::vector<ByteRange>& ranges) {
  struct Part {
    std::string head;  // what goes before the bytes of the range
    ByteRange range;
  };
  std::vector<Part> parts;
  std::string tail;
  if (ranges.empty()) {
    parts.push_back({"", {0, size - 1}});
    res.setHeader("Content-Type", type);
  } else if (ranges.size() == 1) {
    parts.push_back({"", ranges[0]});
    res.setHeader("Content-Type", type);
    res.setHeader("Content-Range", contentRange(ranges[0], size));
  } else {
    static std::atomic<uint64_t> counter{0};
    char boundary[40];
    std::snprintf(boundary, sizeof boundary, "%016llx%016llx",
                  (unsigned long long)std::chrono::steady_clock::now().time_since_epoch().count(),
                  (unsigned long long)++counter);
    for (const auto& r : ranges)
      parts.push_back({std::string(parts.empty() ? "" : "\r\n") + "--" + boundary +
                           "\r\nContent-Type: " + type + "\r\nContent-Range: " +
                           contentRange(r, size) + "\r\n\r\n",
                       r});
    tail = std::string("\r\n--") + boundary + "--\r\n";
    res.setHeader("Content-Type", std::string("multipart/byteranges; boundary=") + boundary);
  }
  int64_t length = int64_t(tail.size());
  for (const auto& p : parts) length += int64_t(p.head.size()) + p.range.last - p.range.first + 1;
  res.streamLength = length;
  res.stream = [file, parts = std::move(parts), tail = std::move(tail)](const BodySink& sink) {
    // Written in large batches whatever the parts are: sixteen thousand one-byte ranges are
    // a few writes, not two each.
    constexpr size_t kBatch = 256 * 1024;
    std::string out;
    out.reserve(kBatch + size_t(RangeReader::kBlock));
    RangeReader reader(*file);
    auto flush = [&] {
      const bool ok = sink(out.data(), out.size());
      out.clear();
      return ok;
    };
    for (const auto& p : parts) {
      out += p.head;
      for (int64_t at = p.range.first; at <= p.range.last;) {
        const int64_t want = std::min(RangeReader::kBlock, p.range.last - at + 1);
        if (!reader.append(at, want, out)) return false;  // the file shrank or failed: end the reply
        at += want;
        if (out.size() >= kBatch && !flush()) return false;
      }
    }
    out += tail;
    return flush();
  };
}

bool readsFile(const Request& req) { return req.method == "GET" || req.method == "HEAD"; }

enum class Precondition { Proceed, NotModified, Failed };

// The conditional headers in the order RFC 9110 §13.2.2 evaluates them. We send no entity
// tag, so only "*" (the file exists) matches one; `modified` is the file's date, when it
// has one. A date that does not parse is ignored, as if the header were absent.
Precondition preconditions(const Request& req, std::optional<int64_t> modified) {
  auto date = [&](std::string_view name) { return parseHttpDate(req.header(name)); };
  if (req.hasHeader("If-Match")) {
    if (req.header("If-Match") != "*") return Precondition::Failed;
  } else if (req.hasHeader("If-Unmodified-Since") && modified) {
    if (const auto since = date("If-Unmodified-Since"); since && *modified > *since)
      return Precondition::Failed;
  }
  if (req.hasHeader("If-None-Match")) {
    if (req.header("If-None-Match") == "*")
      return readsFile(req) ? Precondition::NotModified : Precondition::Failed;
  } else if (req.hasHeader("If-Modified-Since") && modified && readsFile(req)) {
    if (const auto since = date("If-Modified-Since"); since && *modified <= *since)
      return Precondition::NotModified;
  }
  return Precondition::Proceed;
}

}  // namespace

void serveFile(const Request& req, Reply& res, const std::string& path) {
  auto file = std::make_shared<InputFile>();
  switch (file->open(path)) {
    case OpenResult::Ok: break;
    case OpenResult::NotFound: return notFound(res);
    case OpenResult::Denied: return plainError(res, 403, "403 Forbidden");
    case OpenResult::Failed: return plainError(res, 500, "500 Internal Server Error");
  }
  const auto st = file->status();
  if (!st) return plainError(res, 500, "500 Internal Server Error");
  if (st->isDir) return notFound(res);

  // A file time at or before 1970, or past what a date can say, gives no Last-Modified and
  // no date to compare with.
  std::optional<int64_t> modified;
  if (st->mtimeNs > 0) {
    const std::string date = httpDate(st->mtimeNs / 1000000000);
    if (!date.empty()) {
      modified = st->mtimeNs / 1000000000;
      res.setHeader("Last-Modified", date);
    }
  }

  switch (preconditions(req, modified)) {
    case Precondition::Proceed: break;
    case Precondition::NotModified: res.status = 304; return;
    case Precondition::Failed: return plainError(res, 412, "412 Precondition Failed");
  }

  unsigned char head[512];
  const int64_t n = file->readAt(0, head, sizeof head);
  const std::string type = contentTypeFor(path, head, n > 0 ? size_t(n) : 0);
  res.setHeader("Accept-Ranges", "bytes");

  std::vector<ByteRange> ranges;
  // Ranges are for reading a file, and a range of a file that changed since is no good:
  // If-Range holds only for the file's very date (we send no entity tag to match).
  bool honour = req.hasHeader("Range") && readsFile(req);
  if (honour && req.hasHeader("If-Range")) {
    const auto when = parseHttpDate(req.header("If-Range"));
    honour = modified && when && *when == *modified;
  }
  if (honour) {
    auto fitted = fitRanges(req.header("Range"), st->size);
    if (!fitted) {
      plainError(res, 416, "416 Requested Range Not Satisfiable");
      res.setHeader("Content-Range", "bytes */" + std::to_string(st->size));
      return;
    }
    ranges = std::move(*fitted);
  }
  res.status = ranges.empty() ? 200 : 206;
  if (st->size == 0) {
    res.setHeader("Content-Type", type);
    return;
  }
  streamFile(res, std::move(file), st->size, type, ranges);
}

}  // namespace fd

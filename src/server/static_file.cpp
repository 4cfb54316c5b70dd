#include "server/static_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

#include "core/paths.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "server/replies.h"

namespace fd {

namespace {

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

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

std::string httpDate(int64_t unixSeconds) {
  std::tm tm{};
  toUtcTime(std::time_t(unixSeconds), tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7],
                tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

bool parseHttpDate(const std::string& text, int64_t& unixSeconds) {
  char day[4] = {}, mon[4] = {};
  std::tm tm{};
  int y = 0;
  if (std::sscanf(text.c_str(), "%3s, %d %3s %d %d:%d:%d GMT", day, &tm.tm_mday, mon, &y,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 7)
    return false;
  int m = -1;
  for (int i = 0; i < 12; ++i)
    if (std::strcmp(mon, kMonths[i]) == 0) m = i;
  if (m < 0) return false;
  tm.tm_mon = m;
  tm.tm_year = y - 1900;
  unixSeconds = int64_t(fromUtcTime(tm));
  return true;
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
    std::vector<char> buf(65536);
    for (const auto& p : parts) {
      if (!sink(p.head.data(), p.head.size())) return false;
      for (int64_t at = p.range.first; at <= p.range.last;) {
        const int64_t want = std::min<int64_t>(int64_t(buf.size()), p.range.last - at + 1);
        const int64_t got = file->readAt(at, buf.data(), want);
        if (got <= 0) return false;  // the file shrank or failed: end the reply
        if (!sink(buf.data(), size_t(got))) return false;
        at += got;
      }
    }
    return sink(tail.data(), tail.size());
  };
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

  const int64_t modSecs = st->mtimeNs / 1000000000;
  if (st->mtimeNs > 0) res.setHeader("Last-Modified", httpDate(modSecs));

  // Conditional requests: an If-None-Match takes precedence over If-Modified-Since.
  const bool readOnly = req.method == "GET" || req.method == "HEAD";
  if (req.hasHeader("If-None-Match")) {
    if (readOnly && req.header("If-None-Match") == "*") {
      res.status = 304;
      return;
    }
  } else if (readOnly && req.hasHeader("If-Modified-Since")) {
    int64_t since = 0;
    if (parseHttpDate(req.header("If-Modified-Since"), since) && st->mtimeNs > 0 &&
        modSecs <= since) {
      res.status = 304;
      return;
    }
  }

  unsigned char head[512];
  const int64_t n = file->readAt(0, head, sizeof head);
  const std::string type = contentTypeFor(path, head, n > 0 ? size_t(n) : 0);
  res.setHeader("Accept-Ranges", "bytes");

  std::vector<ByteRange> ranges;
  // Ranges are for reading a file, and a range of a file that changed since is no good.
  bool honour = req.hasHeader("Range") && readOnly;
  if (honour && req.hasHeader("If-Range")) {
    int64_t when = 0;
    honour = parseHttpDate(req.header("If-Range"), when) && modSecs <= when;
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

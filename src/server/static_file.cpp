#include "server/static_file.h"

#include <cstring>
#include <memory>

#include <httplib.h>

#include "core/paths.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "server/replies.h"

namespace fd {

namespace {

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Validates the requested ranges against the file's size the way browsers expect:
// ranges past the end are cut, unsatisfiable ones dropped. Returns false when none is left.
bool fitRanges(httplib::Ranges& ranges, int64_t size) {
  httplib::Ranges fitted;
  int64_t total = 0;
  for (auto [first, last] : ranges) {
    int64_t start, end;
    if (first == -1) {  // the last N bytes
      if (last <= 0) continue;
      start = std::max<int64_t>(0, size - last);
      end = size - 1;
    } else {
      if (first >= size) continue;
      start = first;
      end = (last == -1 || last >= size) ? size - 1 : last;
      if (end < start) continue;
    }
    if (start > end) continue;
    fitted.push_back({start, end});
    total += end - start + 1;
  }
  if (fitted.empty()) return false;
  // Asking for more than the whole file in pieces: send it whole instead.
  ranges = total > size ? httplib::Ranges{} : fitted;
  return true;
}

}  // namespace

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

void serveFile(const httplib::Request& req, httplib::Response& res, const std::string& path) {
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
  if (st->mtimeNs > 0) setHeader(res, "Last-Modified", httpDate(modSecs));

  // Conditional requests: an If-None-Match takes precedence over If-Modified-Since.
  const bool readOnly = req.method == "GET" || req.method == "HEAD";
  if (req.has_header("If-None-Match")) {
    if (readOnly && req.get_header_value("If-None-Match") == "*") {
      res.status = 304;
      return;
    }
  } else if (readOnly && req.has_header("If-Modified-Since")) {
    int64_t since = 0;
    if (parseHttpDate(req.get_header_value("If-Modified-Since"), since) && st->mtimeNs > 0 &&
        modSecs <= since) {
      res.status = 304;
      return;
    }
  }

  unsigned char head[512];
  const int64_t n = file->readAt(0, head, sizeof head);
  const std::string type = contentTypeFor(path, head, n > 0 ? size_t(n) : 0);
  setHeader(res, "Accept-Ranges", "bytes");

  // The server library cuts the ranges out of what the provider gives; it needs them
  // validated against the size first.
  auto& ranges = const_cast<httplib::Request&>(req).ranges;
  if (!ranges.empty()) {
    bool honour = true;
    if (req.has_header("If-Range")) {  // a range of a file that changed since is no good
      int64_t when = 0;
      honour = parseHttpDate(req.get_header_value("If-Range"), when) && modSecs <= when;
    }
    if (!honour) {
      ranges.clear();
    } else if (!fitRanges(ranges, st->size)) {
      res.status = 416;
      setHeader(res, "Content-Range", "bytes */" + std::to_string(st->size));
      ranges.clear();
      return;
    }
  }
  res.status = ranges.empty() ? 200 : 206;
  if (st->size == 0) {
    setHeader(res, "Content-Type", type);
    return;
  }
  res.set_content_provider(
      size_t(st->size), type,
      [file](size_t offset, size_t length, httplib::DataSink& sink) {
        char buf[65536];
        while (length > 0) {
          const int64_t got = file->readAt(int64_t(offset), buf, int64_t(std::min(length, sizeof buf)));
          if (got <= 0) return false;  // the file shrank or failed: end the reply
          if (!sink.write(buf, size_t(got))) return false;
          offset += size_t(got);
          length -= size_t(got);
        }
        return true;
      });
}

}  // namespace fd

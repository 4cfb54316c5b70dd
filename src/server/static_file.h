#pragma once
// Sending a file whole, the way a static file server does: content type, Last-Modified,
// byte ranges and conditional requests (RFC 9110 §13.2.2).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/http.h"

namespace fd {

// Answers 404 "404 page not found", 403 "403 Forbidden" or 500 "500 Internal Server Error"
// by itself when the file cannot be opened.
void serveFile(const Request& req, Reply& res, const std::string& path);

// One byte range, both ends included.
struct ByteRange {
  int64_t first = 0, last = 0;
};

// The ranges of a Range header ("bytes=0-99,-500,1000-") fitted to a file of `size` bytes:
// ranges past the end are cut, unsatisfiable ones dropped. nullopt when the header does not
// parse or no range is left (416); an empty list when the file should go whole (the ranges
// add up to more than the file).
std::optional<std::vector<ByteRange>> fitRanges(std::string_view header, int64_t size);

// The content type for a file: from its extension, else from its first bytes.
std::string contentTypeFor(const std::string& path, const unsigned char* head, size_t n);

}  // namespace fd

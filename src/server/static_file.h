#pragma once
// Sending a file whole, the way a static file server does: content type, Last-Modified,
// byte ranges and conditional requests.
#include <string>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace fd {

// Answers 404 "404 page not found", 403 "403 Forbidden" or 500 "500 Internal Server Error"
// by itself when the file cannot be opened.
void serveFile(const httplib::Request& req, httplib::Response& res, const std::string& path);

// The content type for a file: from its extension, else from its first bytes.
std::string contentTypeFor(const std::string& path, const unsigned char* head, size_t n);

// RFC 7231 dates ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string httpDate(int64_t unixSeconds);
bool parseHttpDate(const std::string& text, int64_t& unixSeconds);

}  // namespace fd

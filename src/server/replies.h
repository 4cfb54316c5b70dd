#pragma once
// The plain replies every route shares.
#include <string_view>

namespace httplib {
struct Response;
}

namespace fd {

// Sets a response header, replacing any earlier value of it.
void setHeader(httplib::Response& res, std::string_view key, std::string_view value);

// Status 200 with a short text body ("ok", "bye"), labelled text/plain.
void textReply(httplib::Response& res, std::string_view text);

// 404 "404 page not found" and 403 "forbidden", each with a line feed and nosniff.
void notFound(httplib::Response& res);
void forbidden(httplib::Response& res);

}  // namespace fd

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

// A plain-text error: the status, the text and a line feed, labelled text/plain with nosniff.
void plainError(httplib::Response& res, int status, std::string_view text);

// 404 "404 page not found" and 403 "forbidden".
void notFound(httplib::Response& res);
void forbidden(httplib::Response& res);

}  // namespace fd

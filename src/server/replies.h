#pragma once
// The plain replies every route shares.
#include <string_view>

#include "server/http.h"

namespace fd {

// Status 200 with a short text body ("ok", "bye"), labelled text/plain.
void textReply(Reply& res, std::string_view text);

// A plain-text error: the status, the text and a line feed, labelled text/plain with nosniff.
void plainError(Reply& res, int status, std::string_view text);

// 404 "404 page not found" and 403 "forbidden".
void notFound(Reply& res);
void forbidden(Reply& res);

}  // namespace fd

#pragma once
// The results reply, {"groups": ..., "scanned": ...}: made once for each version of the
// published results and shared by every client that asks for it, however many at once.
#include <memory>
#include <string>

namespace fd {

// The reply's text for the results as they stand (a JSON document and its line feed). It is
// written outside stateMu, which is held only to take the list of published groups, so that
// what waits for the lock (the status) waits a moment at most.
std::shared_ptr<const std::string> resultsReply();

}  // namespace fd

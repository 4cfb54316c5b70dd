#pragma once
// The application's JSON API on the in-process test server, as the endpoint tests use it.
#include <string>

#include "server/json_out.h"

namespace fdtest {

fd::Json apiStatus();
fd::Json apiResults();
// POSTs `body` to `target` and parses the reply, which must be a 200 JSON reply.
fd::Json apiPost(const std::string& target, const std::string& body);
// Starts a scan and waits for it to end: the scan endpoint's reply, which is {"ok":"1"} when
// it started.
fd::Json scanToEnd(const fd::Json& body);
// Waits until no scan runs; the last status.
fd::Json waitForScanEnd();

}  // namespace fdtest

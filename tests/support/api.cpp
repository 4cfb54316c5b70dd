/*
 * Thin helpers over the in-process test server's HTTP API: each call makes a fresh request on
 * testServerPort() and parses the reply as JSON.
 */
#include "support/api.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/http.h"
#include "support/test_server.h"

namespace fdtest {

fd::Json apiStatus() { return fd::Json::parse(get(testServerPort(), "/api/status").body); }

fd::Json apiResults() { return fd::Json::parse(get(testServerPort(), "/api/results").body); }

fd::Json apiPost(const std::string& target, const std::string& body) {
  const auto r = post(testServerPort(), target, body);
  EXPECT_EQ(r.status, 200) << target;
  EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8") << target;
  // On a non-200 reply the expectations fail and an empty Json is returned, so no error body is
  // parsed.
  return r.status == 200 ? fd::Json::parse(r.body) : fd::Json();
}

fd::Json waitForScanEnd() {
  // 6000 polls 5 ms apart give a scan about 30 seconds, plus request time, before the test fails.
  for (int i = 0; i < 6000; ++i) {
    auto s = apiStatus();
    if (!s["running"].get<bool>()) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "scan did not end";
  return apiStatus();
}

fd::Json scanToEnd(const fd::Json& body) {
  const fd::Json started = apiPost("/api/scan", body.dump());
  // Any other reply means no scan started, so there is nothing to wait for.
  if (started == fd::Json({{"ok", "1"}})) waitForScanEnd();
  return started;
}

}  // namespace fdtest

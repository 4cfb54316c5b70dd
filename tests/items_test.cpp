// Which ids name a grouped file: the lookup behind /img, /thumb and reveal.
#include <gtest/gtest.h>

#include "scan/state.h"
#include "server/items.h"
#include "support/http.h"
#include "support/results.h"
#include "support/tempdir.h"
#include "support/test_server.h"

using namespace fdtest;

// An optional single sign, then decimal digits only; leading zeros are accepted, and a value one
// past INT64_MAX yields no id instead of wrapping.
TEST(Items, StrictIdParsing) {
  struct Case {
    const char* text;
    std::optional<int64_t> id;
  } cases[] = {{"5", 5},       {"+5", 5},          {"-1", -1},   {"007", 7},
               {"", {}},        {"abc", {}},        {" 5", {}},   {"5 ", {}},
               {"+", {}},       {"-", {}},          {"+-5", {}},  {"--5", {}},
               {"5x", {}},      {"1e3", {}},        {"9223372036854775807", INT64_MAX},
               {"9223372036854775808", {}}};
  // The text is quoted in the message, so the empty and space-padded cases stay visible.
  for (const auto& c : cases) EXPECT_EQ(fd::parseId(c.text), c.id) << '"' << c.text << '"';
}

// Ids outside the item list, negative ids, and item 2, which has no group, all give 404; only the
// percent-encoded plus is accepted.
TEST(Items, OnlyGroupedItemsAreServed) {
  TempDir t;
  // Items 0 and 1 form a group; item 2 stands alone.
  publishFakeScan(t.path(), {{"a.tif", 100, "x"}, {"b.tif", 100, "x"}, {"c.tif", 100, "y"}});
  const int port = testServerPort();
  struct Case {
    const char* query;
    int status;
  } cases[] = {{"/img?id=1", 200},     {"/img?id=%2B1", 200},   {"/img?id=+1", 404},
               {"/img?id=", 404},      {"/img", 404},           {"/img?id=abc", 404},
               {"/img?id=-1", 404},    {"/img?id=3", 404},      {"/img?id=2", 404},
               {"/img?id=0&id=2", 200}, {"/img?id=2&id=0", 404}};
  // The paired `id` cases show that only the first `id` value decides.
  for (const auto& c : cases) EXPECT_EQ(get(port, c.query).status, c.status) << c.query;
  EXPECT_EQ(get(port, "/img?id=0").body, std::string(100, 'x'));

  {
    // The lists are cleared under `stateMu`, and `resultsChanged` is called before unlocking, so
    // the next lookup sees the empty state.
    std::lock_guard lock(fd::stateMu);  // a new scan empties the lists
    fd::allItems.clear();
    fd::allGroups.clear();
    fd::resultsChanged();
  }
  EXPECT_EQ(get(port, "/img?id=0").status, 404);
}

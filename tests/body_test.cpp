// Request bodies read into each route's own record: lenient, blind to letter case, the last
// key sent wins, and never costing more than a few times the body.
#include <malloc.h>

#include <cstdlib>
#include <limits>
#include <new>

#include <gtest/gtest.h>

#include "server/body.h"

// Heap bytes this thread holds, counted while a HeapTally is alive (the counters are per
// thread, so other threads of the test program do not disturb them).
namespace {
thread_local bool counting = false;
thread_local int64_t liveBytes = 0, peakBytes = 0;

void* allocate(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  if (counting) {
    liveBytes += int64_t(malloc_usable_size(p));
    if (liveBytes > peakBytes) peakBytes = liveBytes;
  }
  return p;
}

void release(void* p) {
  if (p && counting) liveBytes -= int64_t(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }

namespace {

class HeapTally {
 public:
  HeapTally() {
    liveBytes = peakBytes = 0;
    counting = true;
  }
  ~HeapTally() { counting = false; }
  int64_t peak() const { return peakBytes; }
};

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Bodies that are no JSON object, or not one within the limits: every field stays at zero.
const char* const kNothing[] = {
    "", "not json", R"({"roots":["/a"],"ids":[1],"id":1)", R"({"roots":["/a"],"ids":[1],"id":1} x)",
    R"([{"roots":["/a"],"ids":[1],"id":1}])", R"("roots")", "5", "{\"roots\":[\"/a\xff\"],\"ids\":[1],\"id\":1}",
    R"({"roots":["/a"],"ids":[1],"id":1,})"};

std::string repeated(const std::string& piece, size_t times) {
  std::string s;
  s.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// A body whose containers nest `depth` deep, the object itself included.
std::string nestedBody(int depth) {
  return R"({"roots":["/a"],"ids":[1],"id":1,"deep":)" + std::string(size_t(depth - 1), '[') +
         std::string(size_t(depth - 1), ']') + "}";
}

}  // namespace

TEST(Body, ScanRequests) {
  struct Case {
    std::string body;
    std::vector<std::string> roots;
    int64_t level, minKB;
  } cases[] = {
      {R"({"roots":["/a","/b"],"level":2,"minKB":20})", {"/a", "/b"}, 2, 20},
      {R"({"ROOTS":["/a"],"Level":1,"MINKB":5,"other":[1,{"roots":["/x"]}]})", {"/a"}, 1, 5},
      // The last key sent wins, whatever its letter case, even when it does not decode.
      {R"({"roots":["/a"],"Roots":["/b"],"level":1,"LEVEL":3})", {"/b"}, 3, 0},
      {R"({"Roots":["/b"],"roots":"/a","level":3,"level":null})", {}, 0, 0},
      // Entries that are not texts read as empty text.
      {R"({"roots":["/a",5,null,["/x"],{"k":"/y"},true,"\u00e7"]})", {"/a", "", "", "", "", "", "ç"}, 0, 0},
      // A field that does not decode is zero; the others are taken.
      {R"({"roots":["/a"],"level":"2","minKB":20.0})", {"/a"}, 0, 0},
      {R"({"level":9223372036854775807,"minKB":-9223372036854775808})", {}, kMax, kMin},
      {R"({"level":9223372036854775808,"minKB":1e2})", {}, 0, 0},
      {R"({"x":{"roots":["/a"],"level":2}})", {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const fd::ScanRequest r = fd::readScanRequest(c.body);
    EXPECT_EQ(r.Roots, c.roots);
    EXPECT_EQ(r.Level, c.level);
    EXPECT_EQ(r.MinKB, c.minKB);
    EXPECT_EQ(r.Choices, fd::ScanChoices{});
    EXPECT_FALSE(r.BadChoice);
  }

  // The choices: true or false, absent for false; any other value names its key, the first
  // of them in the order formats, upright, turns.
  struct Choice {
    std::string body;
    fd::ScanChoices choices;
    std::optional<std::string> bad;
  } choices[] = {
      {R"({"roots":["/a"],"formats":true,"upright":true,"turns":true})", {true, true, true}, {}},
      {R"({"Turns":true,"UPRIGHT":false})", {false, false, true}, {}},
      {R"({"formats":true,"formats":false})", {}, {}},
      {R"({"formats":1})", {}, "formats"},
      {R"({"upright":"true","turns":null})", {}, "upright"},
      {R"({"turns":[true],"formats":true})", {true, false, false}, "turns"},
      {R"({"turns":{"a":true}})", {}, "turns"},
      {R"({"x":{"formats":3}})", {}, {}},
  };
  for (const auto& c : choices) {
    SCOPED_TRACE(c.body);
    const fd::ScanRequest r = fd::readScanRequest(c.body);
    EXPECT_EQ(r.Choices, c.choices);
    EXPECT_EQ(r.BadChoice, c.bad);
  }
}

TEST(Body, DeleteRequests) {
  struct Case {
    std::string body;
    std::vector<int64_t> ids;
    bool hasPaths, pathsValid;
    std::vector<std::string> paths;
  } cases[] = {
      {R"({"ids":[1,2,3]})", {1, 2, 3}, false, false, {}},
      // Only integers within 64 bits are ids.
      {R"({"ids":[1,"2",3.0,-4,9223372036854775808,true,null,[5],{"a":5},5]})", {1, -4, 5}, false, false, {}},
      {R"({"ids":[1,2],"paths":["/a","/b"]})", {1, 2}, true, true, {"/a", "/b"}},
      // A pair whose id is no integer leaves both lists; the keys may come in any order.
      {R"({"paths":["/a","/b","/c"],"IDS":[1,"x",3]})", {1, 3}, true, true, {"/a", "/c"}},
      {R"({"ids":[1,2],"paths":["/a"]})", {1, 2}, true, false, {}},
      {R"({"ids":[1,2],"paths":["/a",2]})", {1, 2}, true, false, {}},
      {R"({"ids":[1],"Paths":null})", {1}, true, false, {}},
      {R"({"ids":"1","paths":[]})", {}, true, true, {}},
      {R"({"ids":[1],"ids":[2,3],"paths":["/z"],"paths":["/b","/c"]})", {2, 3}, true, true, {"/b", "/c"}},
      {R"({"ids":[2],"IDS":[1]})", {1}, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const fd::DeleteRequest r = fd::readDeleteRequest(c.body);
    EXPECT_EQ(r.IDs, c.ids);
    EXPECT_EQ(r.HasPaths, c.hasPaths);
    EXPECT_EQ(r.PathsValid, c.pathsValid);
    EXPECT_EQ(r.Paths, c.paths);
  }
}

TEST(Body, RevealRequests) {
  const std::pair<std::string, int64_t> cases[] = {
      {R"({"ID":5})", 5},      {R"({"id":5})", 5},   {R"({"iD":"5"})", 0}, {R"({"id":5,"Id":6})", 6},
      {R"({"id":5.5})", 0},    {R"({"id":[5]})", 0}, {R"({"id":-7})", -7}, {R"({"a":{"id":5}})", 0}};
  for (const auto& [body, id] : cases) EXPECT_EQ(fd::readRevealRequest(body).ID, id) << body;
}

TEST(Body, WhatIsNoJsonObjectWithinTheLimitsReadsAsNothing) {
  std::vector<std::string> bodies(std::begin(kNothing), std::end(kNothing));
  bodies.push_back(nestedBody(65));
  bodies.push_back(std::string(1 << 20, '['));  // unclosed, as deep as it is long
  // A text, a number or padding longer than 256 KiB.
  bodies.push_back(R"({"roots":[")" + std::string(300 << 10, 'a') + R"("],"ids":[1],"id":1})");
  bodies.push_back(R"({"roots":["/a"],"ids":[1],"id":1,"n":)" + std::string(300 << 10, '1') + "}");
  bodies.push_back(R"({"roots":["/a"],"ids":[1],)" + std::string(300 << 10, ' ') + R"("id":1})");
  for (const auto& body : bodies) {
    SCOPED_TRACE(body.substr(0, 60));
    const fd::ScanRequest s = fd::readScanRequest(body);
    EXPECT_TRUE(s.Roots.empty());
    EXPECT_EQ(s.Level, 0);
    const fd::DeleteRequest d = fd::readDeleteRequest(body);
    EXPECT_TRUE(d.IDs.empty());
    EXPECT_FALSE(d.HasPaths);
    EXPECT_EQ(fd::readRevealRequest(body).ID, 0);
  }

  // Lists that would cost far more than the body in the record: the route that keeps them
  // takes nothing of the body.
  const fd::ScanRequest s = fd::readScanRequest(R"({"level":1,"roots":[)" + repeated("0,", 1 << 19) + "0]}");
  EXPECT_TRUE(s.Roots.empty());
  EXPECT_EQ(s.Level, 0);
  const fd::DeleteRequest d = fd::readDeleteRequest(R"({"paths":[],"ids":[)" + repeated("0,", 1 << 19) + "0]}");
  EXPECT_TRUE(d.IDs.empty());
  EXPECT_FALSE(d.HasPaths);

  // Just inside the limits, the same shapes are read.
  const std::vector<std::string> inside = {
      nestedBody(64),
      R"({"roots":["/a"],"ids":[1],"id":1,"t":")" + std::string(200 << 10, 'a') + "\"}",
      R"({"roots":["/a"],"ids":[1],)" + std::string(200 << 10, ' ') + R"("id":1})",
      // A run is counted from the last text or number: many short ones go on for ever.
      R"({"roots":["/a"],"ids":[1],"id":1,"pad":[)" + repeated("\"abc\", 12345 ,", 100000) + "0]}",
  };
  for (const auto& body : inside) {
    SCOPED_TRACE(body.substr(0, 60));
    EXPECT_EQ(fd::readScanRequest(body).Roots, std::vector<std::string>{"/a"});
    EXPECT_EQ(fd::readDeleteRequest(body).IDs, std::vector<int64_t>{1});
    EXPECT_EQ(fd::readRevealRequest(body).ID, 1);
  }
}

TEST(Body, LargeBodiesCostLessThanFourTimesTheirSize) {
  constexpr size_t kSize = 16 << 20;
  auto padTo = [](std::string head, const std::string& piece, const std::string& tail) {
    while (head.size() + piece.size() + tail.size() <= kSize) head += piece;
    return head + tail;
  };
  // The deletion of many copies, as the page sends it: every pair is kept.
  std::string ids = R"({"ids":[)", paths = R"(,"paths":[)";
  size_t pairs = 0;
  while (ids.size() + paths.size() < kSize - 100) {
    const std::string id = std::to_string(pairs++);
    ids += id + ",";
    paths += "\"/home/someone/Pictures/2019/IMG_" + std::string(8 - id.size() % 8, '0') + id + ".jpg\",";
  }
  ids.back() = ']';
  paths.back() = ']';
  const std::string selection = ids + paths + "}";

  const std::pair<const char*, std::string> bodies[] = {
      {"many copies", selection},
      {"ids of one digit", padTo(R"({"ids":[)", "0,", "0]}")},
      {"roots that are not texts", padTo(R"({"roots":[)", "0,", "0]}")},
      {"empty roots", padTo(R"({"roots":[)", "\"\",", "\"\"]}")},
      {"one long root", R"({"roots":[")" + std::string(kSize - 14, 'a') + "\"]}"},
      {"unclosed lists", std::string(kSize, '[')},
      {"empty lists", padTo(R"({"roots":[)", "[],", "[]]}")},
  };
  for (const auto& [what, body] : bodies) {
    SCOPED_TRACE(what);
    HeapTally tally;
    {
      const fd::DeleteRequest d = fd::readDeleteRequest(body);
      if (std::string(what) == "many copies") {
        ASSERT_EQ(d.IDs.size(), pairs);
        ASSERT_EQ(d.Paths.size(), pairs);
        EXPECT_EQ(d.IDs.back(), int64_t(pairs - 1));
        EXPECT_NE(d.Paths.back().find(std::to_string(pairs - 1) + ".jpg"), std::string::npos);
      }
      const fd::ScanRequest s = fd::readScanRequest(body);
      EXPECT_LE(s.Roots.size(), 1u);
    }
    // The body itself was there before: it counts once.
    EXPECT_LT(tally.peak() + int64_t(body.size()), 4 * int64_t(body.size()));
  }
}

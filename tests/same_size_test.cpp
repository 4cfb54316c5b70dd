// Files that share a size: the scan reads only what tells them apart, and its results are
// those that a SHA-256 of every file of a shared size gives.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "scan/fingerprint.h"
#include "scan/fingerprint_memory.h"
#include "scan/grouping.h"
#include "scan/pipeline.h"
#include "scan/state.h"
#include "scan/twin_stage.h"
#include "scan/twins.h"
#include "scan/walk.h"
#include "server/json_out.h"
#include "support/image_files.h"
#include "support/tempdir.h"

using namespace fdtest;
namespace fs = std::filesystem;

namespace {

// `size` bytes of noise, its own for each seed.
std::string noise(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  for (char& c : s) c = char((seed = seed * 1664525u + 1013904223u) >> 24);
  return s;
}

std::string with(std::string s, size_t at, char c) {
  s[at] = c;
  return s;
}

// A scan page: a header, white margins above and below, and text noise between them that is
// its own for each seed. Only the middle tells two pages apart.
std::string marginPage(uint32_t seed) {
  const size_t size = 300 << 10, margin = 40 << 10;
  std::string page(size, char(255));
  page.replace(0, 54, std::string(54, 'H'));
  const std::string text = noise(size - 2 * margin, seed);
  page.replace(margin, text.size(), text);
  return page;
}

// The results reply of the last scan: the groups as the page gets them.
std::string resultsReply() {
  std::lock_guard lock(fd::stateMu);
  fd::Json groups = fd::Json::array();
  for (const auto& g : fd::allGroups) groups.push_back(fd::toJson(*g));
  return groups.dump();
}

// Bytes read by an exact-only scan of `root`; the results are left published.
uint64_t scan(const fs::path& root, int64_t threshold = 0) {
  {
    std::lock_guard lock(fd::stateMu);
    fd::scanRunning = true;
  }
  fd::cancelFlag = 0;
  const uint64_t before = fd::fingerprintBytesRead();
  fd::runScan({root.string()}, threshold, 0);
  return fd::fingerprintBytesRead() - before;
}

// The reply that the last scan's files give when every file whose size another shares has
// its SHA-256, read whole.
std::string replyOfFullHashes() {
  std::vector<fd::ItemRef> items;
  std::map<int64_t, int> sizes;
  {
    std::lock_guard lock(fd::stateMu);
    for (const auto& it : fd::allItems) items.push_back(std::make_shared<fd::Item>(*it));
  }
  for (const auto& it : items) ++sizes[it->Size];
  for (auto& it : items) {
    const std::string bytes = readText(it->Path);
    it->sha = sizes[it->Size] > 1 ? fd::sha256Hex(bytes.data(), bytes.size()) : "";
  }
  fd::Json groups = fd::Json::array();
  for (const auto& g : fd::buildGroups(items, 0, 1)) groups.push_back(fd::toJson(*g));
  return groups.dump();
}

}  // namespace

TEST(SameSize, ResultsEqualAFullHashOfEverySharedSizeAndOnlyWhatTellsFilesApartIsRead) {
  const size_t size = 40 << 10, edges = 2 * size_t(fd::kEdgeBytes);
  const std::string a = noise(size, 1);
  const std::string left = marginPage(7), right = marginPage(8);
  // Two runs that share their first 300 KiB and part later, each of two copies: both go on
  // from the hash of what they shared.
  const std::string longA = noise(700 << 10, 3), longB = with(longA, 500 << 10, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> files;
    size_t groups;
    uint64_t mostRead;  // bytes
  } cases[] = {
      {"another first byte", {a, with(a, 0, 'x')}, 0, 2 * fd::kEdgeBytes},
      {"another last byte", {a, with(a, size - 1, 'x')}, 0, 2 * edges},
      {"another byte in the middle", {a, with(a, size / 2, 'x')}, 0, 2 * (edges + size)},
      {"identical", {a, a}, 1, 2 * (edges + size)},
      {"three: two identical, one apart in the middle", {a, with(a, size / 2, 'x'), a}, 1, 3 * (edges + size)},
      {"three identical", {a, a, a}, 1, 3 * (edges + size)},
      {"white margins: alike at both ends, apart in the middle", {left, right, left}, 1, 3 * (edges + left.size())},
      {"parting runs", {longA, longB, longB, longA}, 2, 4 * (edges + longA.size())},
      {"no larger than one end", {a.substr(0, 3000), a.substr(0, 3000), with(a.substr(0, 3000), 2999, 'x')}, 1,
       3 * (fd::kEdgeBytes + 3000)},
      {"ends that overlap", {a.substr(0, 6000), with(a.substr(0, 6000), 5000, 'x')}, 0, 2 * edges},
      {"empty", {"", ""}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    for (size_t i = 0; i < c.files.size(); ++i) writeBytes(t / ("scan" + std::to_string(i) + ".bmp"), c.files[i]);
    writeBytes(t / "other size.bmp", a + "!");  // of a size of its own: never opened
    const uint64_t read = scan(t.path());
    EXPECT_EQ(resultsReply(), replyOfFullHashes());
    EXPECT_EQ(fd::allGroups.size(), c.groups);
    EXPECT_LE(read, c.mostRead);
  }
}

// Many files of one size: more than are compared side by side, so each is hashed on its own.
TEST(SameSize, ManyFilesOfOneSize) {
  TempDir t;
  const size_t count = fd::kMaxSideBySide + 6;
  const std::string base = noise(20 << 10, 5);
  for (size_t i = 0; i < count; ++i)  // files 0 and 1, 2 and 3, 4 and 5 are copies
    writeBytes(t / ("p" + std::to_string(i) + ".tif"), with(base, 10000, char(i < 6 ? i / 2 : i)));
  scan(t.path());
  EXPECT_EQ(fd::allGroups.size(), 3u);
  EXPECT_EQ(resultsReply(), replyOfFullHashes());
}

// Hard links are one file: read whole once, and twins of each other.
TEST(SameSize, PathsOfOneFileAreReadOnce) {
  TempDir t;
  const std::string a = noise(60 << 10, 21);
  writeBytes(t / "a.bmp", a);
  fs::create_hard_link(t / "a.bmp", t / "a link.bmp");
  writeBytes(t / "b.bmp", with(a, 30000, 'b'));
  const uint64_t read = scan(t.path());
  EXPECT_EQ(resultsReply(), replyOfFullHashes());
  ASSERT_EQ(fd::allGroups.size(), 1u);
  EXPECT_EQ(fd::allGroups[0]->Items.size(), 2u);
  // Both ends of each path, the two files side by side up to where they part, no more.
  EXPECT_LE(read, 3 * 2 * uint64_t(fd::kEdgeBytes) + 2 * a.size());
}

// What the memory keeps of same-size files: an unchanged rescan reads nothing, and a rescan
// after changes gives what a scan with an empty memory gives, when sizes become shared or stop
// being shared.
TEST(SameSize, RescansReadNothingUnchangedAndFollowChanges) {
  TempDir t;
  const std::string a = noise(40 << 10, 11), b = with(a, 20000, 'b');
  writeBytes(t / "a.bmp", a);
  writeBytes(t / "a copy.bmp", a);
  writeBytes(t / "b.bmp", b);                      // like a.bmp at both ends: compared whole
  writeBytes(t / "c.bmp", with(a, 0, 'c'));        // apart at its first byte
  writeBytes(t / "lonely.bmp", noise(30000, 12));  // a size of its own
  writeBytes(t / "pair/one.bmp", noise(25000, 13));
  writeBytes(t / "pair/two.bmp", noise(25000, 13));
  writeBytes(t / "photo.png", makePng(64, 48, patternImage(64, 48, 3).px, {}));  // decoded at level 12 only
  fd::fingerprintMemory().clear();
  scan(t.path(), 12);
  // Back and forth between levels: what a scan at level 0 did not look at stays remembered.
  std::map<int64_t, std::string> replies;
  for (int64_t threshold : {12, 0, 12, 0}) {
    SCOPED_TRACE(threshold);
    EXPECT_EQ(scan(t.path(), threshold), 0u) << "unchanged";
    if (!replies.count(threshold)) replies[threshold] = resultsReply();
    EXPECT_EQ(resultsReply(), replies[threshold]);
  }

  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"a copy of the file that was like none", [&] { writeBytes(t / "b again.bmp", b); }},
      {"a copy of the lonely file", [&] { fs::copy_file(t / "lonely.bmp", t / "sub/lonely copy.bmp"); }},
      {"the twin of a pair gone: its size is its own", [&] { fs::remove(t / "pair/two.bmp"); }},
      {"a new file like a.bmp at both ends", [&] { writeBytes(t / "d.bmp", with(a, 30000, 'd')); }},
      {"a copy of a.bmp rewritten", [&] { writeBytes(t / "a copy.bmp", with(a, 100, 'e')); }},
  };
  fs::create_directories(t / "sub");
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    change();
    scan(t.path());
    const std::string again = resultsReply();
    EXPECT_EQ(again, replyOfFullHashes());
    fd::fingerprintMemory().clear();
    scan(t.path());
    EXPECT_EQ(again, resultsReply()) << "as with an empty memory";
  }
}

// The twin stage hands each file on once its twins are known, a batch of sizes at a time:
// files of a size of their own first, then each size's files, the largest size first, before
// the smaller sizes are even read. This is what lets the progress move from the start.
TEST(SameSize, TwinStageHandsFilesOnAsTheirSizesAreSettled) {
  TempDir t;
  for (size_t size : {30000, 20000, 10000}) {
    const std::string a = noise(size, uint32_t(size));
    writeBytes(t / (std::to_string(size) + " a.bmp"), a);
    writeBytes(t / (std::to_string(size) + " a copy.bmp"), a);
    writeBytes(t / (std::to_string(size) + " b.bmp"), with(a, size / 2, 'b'));
  }
  for (size_t size : {999, 1999, 2999}) writeBytes(t / (std::to_string(size) + " alone.bmp"), noise(size, 3));
  const std::vector<fd::ItemRef> items = fd::collectFiles(fd::expandRoots({t.path().string()}), 0);
  const auto ofSize = [&](int64_t size) {
    std::set<size_t> ids;
    for (const auto& it : items)
      if (it->Size == size) ids.insert(size_t(it->ID));
    return ids;
  };
  const std::set<size_t> largest = ofSize(30000), smallest = ofSize(10000);
  const auto alone = [&](size_t id) { return items[id]->Size < 3000; };

  fd::FingerprintMemory memory;
  std::vector<const fd::Fingerprints*> recalled(items.size(), nullptr);
  std::vector<std::optional<fd::EdgeDigests>> read(items.size());
  fd::Twins twins(items.size());
  struct Handed {
    std::vector<size_t> ids;
    bool recall;
    bool smallestRead;  // was any file of the smallest shared size read by then
  };
  std::mutex mu;
  std::vector<Handed> handed;
  std::vector<size_t> copiesUnsettled;  // copies handed on before they were known as twins
  fd::cancelFlag = 0;
  fd::settleTwins(items, memory, recalled, read, twins, [&](const std::vector<size_t>& ids, bool recall) {
    std::lock_guard lock(mu);
    bool smallestRead = false;
    for (size_t id : smallest) smallestRead = smallestRead || read[id].has_value();
    handed.push_back({ids, recall, smallestRead});
    for (size_t id : ids)
      if (items[id]->Path.find(" b.bmp") == std::string::npos && !alone(id) && !twins.twin[id])
        copiesUnsettled.push_back(id);
  }, 1);

  ASSERT_FALSE(handed.empty());
  EXPECT_TRUE(handed[0].recall);
  std::set<size_t> sizesOfTheirOwn;
  for (int64_t size : {999, 1999, 2999}) sizesOfTheirOwn.merge(ofSize(size));
  EXPECT_EQ(std::set<size_t>(handed[0].ids.begin(), handed[0].ids.end()), sizesOfTheirOwn);
  std::multiset<size_t> all;
  for (const auto& h : handed) all.insert(h.ids.begin(), h.ids.end());
  EXPECT_EQ(all.size(), items.size());
  EXPECT_EQ(std::set<size_t>(all.begin(), all.end()).size(), items.size()) << "each file handed on once";
  EXPECT_TRUE(copiesUnsettled.empty());
  for (const auto& h : handed)
    if (std::any_of(h.ids.begin(), h.ids.end(), [&](size_t id) { return largest.count(id) > 0; }))
      EXPECT_FALSE(h.smallestRead) << "the largest size handed on before the smallest was read";
  for (size_t id : smallest) EXPECT_TRUE(read[id].has_value());
}

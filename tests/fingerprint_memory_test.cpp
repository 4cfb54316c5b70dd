// Fingerprints remembered from an earlier analysis: the fields come out as a fresh analysis
// makes them, the file is read only for what is missing, and only an unchanged file is
// recalled.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scan/fingerprint.h"
#include "scan/fingerprint_memory.h"
#include "support/image_files.h"
#include "support/tempdir.h"

using namespace fdtest;

namespace {

struct Switches {
  bool sha, hash;
};
const Switches kAllSwitches[] = {{false, false}, {false, true}, {true, false}, {true, true}};

std::string describe(const fd::Item& it) {
  return "sha=" + it.sha + " W=" + std::to_string(it.W) + " H=" + std::to_string(it.H) +
         " h=" + std::to_string(it.h[0]) + "," + std::to_string(it.h[1]) + " ok=" + std::to_string(it.hashOK);
}

fd::Item itemAt(const std::filesystem::path& p) {
  fd::Item it;
  it.Path = p.string();
  return it;
}

}  // namespace

TEST(FingerprintMemory, ReusedFieldsMatchAFreshAnalysisAndReadOnlyWhatIsMissing) {
  TempDir t;
  const std::string jpeg = makeJpeg(patternImage(320, 240, 3));
  GifOptions gif;
  gif.screenW = gif.w = 40;
  gif.screenH = gif.h = 30;
  gif.palette = {{0, 0, 0}, {255, 255, 255}};
  std::vector<uint8_t> indices(40 * 30);
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t((i / 7 + i / 40) % 2);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"photo.jpg", jpeg},
      {"narrow.png", makePng(15, 40, patternImage(15, 40, 2).px, {})},  // probed, never fit
      {"anim.gif", makeGif(gif, indices)},
      {"raw.bmp", std::string(5000, 'b')},                      // compared by content only
      {"cut.jpg", jpeg.substr(0, jpeg.size() / 3)},             // the header holds, the data not
      {"junk.jpg", std::string(3000, 'j')},                      // no picture at all
  };
  for (const auto& [name, bytes] : files) writeBytes(t / name, bytes);

  for (const auto& [name, bytes] : files) {
    for (const Switches first : kAllSwitches) {
      fd::Item earlier = itemAt(t / name);
      const auto known = fd::processItemReusing(earlier, first.sha, first.hash, {});
      ASSERT_TRUE(known) << name;
      for (const Switches now : kAllSwitches) {
        SCOPED_TRACE(name + " first " + std::to_string(first.sha) + std::to_string(first.hash) + " now " +
                     std::to_string(now.sha) + std::to_string(now.hash));
        fd::Item fresh = itemAt(t / name);
        fd::processItem(fresh, now.sha, now.hash);

        fd::Item again = itemAt(t / name);
        const uint64_t before = fd::fingerprintBytesRead();
        const auto after = fd::processItemReusing(again, now.sha, now.hash, *known);
        const uint64_t read = fd::fingerprintBytesRead() - before;
        ASSERT_TRUE(after);
        EXPECT_EQ(describe(again), describe(fresh));
        // Nothing asked for now that the first analysis did not settle: not a byte is read.
        if ((!now.sha || first.sha) && (!now.hash || first.hash)) EXPECT_EQ(read, 0u);
        // A SHA-256 asked for now for the first time reads the file once, whole.
        if (now.sha && !first.sha) EXPECT_GE(read, bytes.size());
        if (!now.sha || first.sha) EXPECT_LE(read, bytes.size() + 1);

        // What is known afterwards serves both scans' switches without reading.
        fd::Item third = itemAt(t / name);
        const uint64_t before3 = fd::fingerprintBytesRead();
        fd::processItemReusing(third, now.sha || first.sha, now.hash || first.hash, *after);
        EXPECT_EQ(fd::fingerprintBytesRead() - before3, 0u);
      }
    }
  }
}

TEST(FingerprintMemory, NothingIsKeptOfAFileThatCannotBeRead) {
  TempDir t;
  fd::Item missing = itemAt(t / "gone.jpg");
  EXPECT_FALSE(fd::processItemReusing(missing, true, true, {}));
  fd::Item online = itemAt(t / "cloud.jpg");
  writeBytes(t / "cloud.jpg", makeJpeg(patternImage(64, 64, 1)));
  online.OnlineOnly = true;
  EXPECT_FALSE(fd::processItemReusing(online, true, true, {}));
  EXPECT_EQ(describe(online), describe(itemAt(t / "x")));
}

TEST(FingerprintMemory, RecallsOnlyTheSameUnchangedFileOfTheLastScan) {
  auto item = [](int64_t id, std::string path) {
    auto it = std::make_shared<fd::Item>();
    it->ID = id;
    it->Path = std::move(path);
    it->Size = 1000;
    it->Mod = 5;
    it->Identity = {7, 42, 9, true};
    return it;
  };
  fd::Fingerprints prints;
  prints.shaDone = true;
  prints.sha = "abc";
  fd::FingerprintMemory memory;
  const std::vector<fd::ItemRef> scanned = {item(0, "/p/a.jpg"), item(1, "/p/b.jpg"), item(2, "/p/c.jpg")};
  std::vector<fd::Learned> learned(3);
  learned[0].fresh = std::make_unique<fd::Fingerprints>(prints);
  learned[2].fresh = std::make_unique<fd::Fingerprints>(prints);
  scanned[2]->Identity.known = false;  // the system could not tell which file it is
  memory.keepOnly(scanned, std::move(learned));
  EXPECT_EQ(memory.size(), 1u);

  ASSERT_TRUE(memory.recall(*item(5, "/p/a.jpg")));
  EXPECT_EQ(memory.recall(*item(5, "/p/a.jpg"))->sha, "abc");
  struct Change {
    const char* what;
    void (*apply)(fd::Item&);
  } changes[] = {
      {"another path", [](fd::Item& i) { i.Path = "/p/A.jpg"; }},
      {"another size", [](fd::Item& i) { i.Size = 1001; }},
      {"another modification time", [](fd::Item& i) { i.Mod = 6; }},
      {"another change time", [](fd::Item& i) { i.Identity.changeNs = 10; }},
      {"another inode", [](fd::Item& i) { i.Identity.index = 43; }},
      {"another device", [](fd::Item& i) { i.Identity.volume = 8; }},
      {"identity not known", [](fd::Item& i) { i.Identity.known = false; }},
  };
  for (const auto& c : changes) {
    auto it = item(0, "/p/a.jpg");
    c.apply(*it);
    EXPECT_EQ(memory.recall(*it), nullptr) << c.what;
  }

  // A later scan that did not collect a file lets it go; one that found a file unchanged
  // keeps what it had.
  std::vector<fd::Learned> next(2);
  next[0].fresh = std::make_unique<fd::Fingerprints>(prints);
  next[1].unchanged = memory.recall(*item(1, "/p/a.jpg"));
  memory.keepOnly({item(0, "/p/b.jpg"), item(1, "/p/a.jpg")}, std::move(next));
  EXPECT_EQ(memory.size(), 2u);
  ASSERT_NE(memory.recall(*item(0, "/p/a.jpg")), nullptr);
  EXPECT_EQ(memory.recall(*item(0, "/p/a.jpg"))->sha, "abc");
  EXPECT_NE(memory.recall(*item(0, "/p/b.jpg")), nullptr);
  std::vector<fd::Learned> last(1);
  last[0].fresh = std::make_unique<fd::Fingerprints>(prints);
  memory.keepOnly({item(0, "/p/b.jpg")}, std::move(last));
  EXPECT_EQ(memory.size(), 1u);
  EXPECT_EQ(memory.recall(*item(0, "/p/a.jpg")), nullptr);
}

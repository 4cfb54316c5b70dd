// Damaged and hostile files: each comes to its expected outcome in the header probe, the
// decoder, a thumbnail and whole scans at every level, with no crash and no runaway work
// (what each one costs is measured by the benchmark's "hostile" section).
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "image/codec.h"
#include "scan/fingerprint.h"
#include "scan/pipeline.h"
#include "scan/state.h"
#include "server/thumbnail.h"
#include "support/hostile_files.h"
#include "support/image_files.h"
#include "support/tempdir.h"

namespace {

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

class HostileFiles : public testing::Test {
 protected:
  static void SetUpTestSuite() { files_ = new std::vector<fdtest::HostileFile>(fdtest::hostileFiles()); }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
  }
  static std::vector<fdtest::HostileFile>* files_;
};
std::vector<fdtest::HostileFile>* HostileFiles::files_ = nullptr;

TEST_F(HostileFiles, ProbeDecodeAndThumbnail) {
  fdtest::TempDir t;
  for (const auto& f : *files_) {
    SCOPED_TRACE(f.name);
    const fd::Probe p = fd::probeImage(bytes(f.bytes), f.bytes.size(), true);
    EXPECT_EQ(p.status == fd::ProbeStatus::Ok, f.probes);
    if (f.probes) {
      EXPECT_EQ(p.w, f.w);
      EXPECT_EQ(p.h, f.h);
    }
    fd::Picture pic;
    EXPECT_EQ(fd::decodePicture(bytes(f.bytes), f.bytes.size(), fd::hashRows, pic), f.decodes);

    const std::string path = (t / f.name).string();
    fdtest::writeFile(path, f.bytes);
    ASSERT_EQ(fd::loadThumbPicture(path, pic), f.decodes);
    if (!f.decodes) continue;
    const fd::ThumbPlan plan = fd::planThumb(pic.bounds);
    const std::vector<uint8_t> rgba = fd::sampleThumb(pic, plan);
    std::string jpeg;
    ASSERT_TRUE(fd::encodeJpeg(rgba.data(), plan.width, plan.height, fd::kThumbQuality, [&](const uint8_t* d, size_t n) {
      jpeg.append(reinterpret_cast<const char*>(d), n);
      return true;
    }));
    const fd::Probe thumb = fd::probeImage(bytes(jpeg), jpeg.size(), true);
    EXPECT_EQ(thumb.w, plan.width);
    EXPECT_EQ(thumb.h, plan.height);
  }
}

// Whole scans of the set, every file of which is collected, end as complete at every level;
// each file keeps the fields its outcome allows.
TEST_F(HostileFiles, ScansAtEveryLevelEndWithTheFieldsOfEachOutcome) {
  fdtest::TempDir t;
  std::map<std::string, const fdtest::HostileFile*> byPath;
  for (const auto& f : *files_) {
    fdtest::writeFile((t / f.name).string(), f.bytes);
    byPath[(t / f.name).string()] = &f;
  }
  for (int64_t threshold : {0, 6, 12, 20}) {
    SCOPED_TRACE(threshold);
    {
      std::lock_guard lock(fd::stateMu);
      fd::scanRunning = true;
      fd::cancelFlag = 0;
    }
    fd::runScan({t.str()}, threshold, 0);
    std::lock_guard lock(fd::stateMu);
    EXPECT_FALSE(fd::scanRunning);
    EXPECT_EQ(fd::scanPhase, fd::kPhaseDone);
    ASSERT_EQ(fd::allItems.size(), files_->size());
    for (const auto& item : fd::allItems) {
      const fdtest::HostileFile& f = *byPath.at(item->Path);
      SCOPED_TRACE(f.name);
      // Exact copies only: a file without a SHA-256 can join no group, so it is not looked at.
      const bool looked = threshold > 0 || !item->sha.empty();
      EXPECT_EQ(item->W, f.probes && looked ? f.w : 0);
      EXPECT_EQ(item->H, f.probes && looked ? f.h : 0);
      if (!f.decodes || threshold == 0) {
        EXPECT_FALSE(item->hashOK);
        EXPECT_EQ(item->h[0] | item->h[1], 0u);
      }
    }
  }
}

}  // namespace

// Threads that the system refuses: a scan goes on with the threads it got, or on its own
// thread, and ends as it would with all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/threads.h"
#include "scan/fingerprint_memory.h"
#include "scan/pipeline.h"
#include "scan/state.h"
#include "support/image_files.h"
#include "support/tempdir.h"
#include "support/thread_refusals.h"

namespace {

struct Refusals : testing::Test {
  // Each case starts with no helper thread kept from earlier work.
  void SetUp() override { fd::endIdleHelpers(); }
  void TearDown() override { refuseThreadsAfter(-1); }
};

// Tasks held until the test lets them go.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> ran{0};
  std::function<void()> task() {
    return [this] {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return open; });
      ++ran;
    };
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

TEST_F(Refusals, HelpersTakeWhatTheyGetAndAreKeptForTheNextTasks) {
  Gate gate;
  fd::Helpers busy;
  refuseThreadsAfter(2);
  EXPECT_EQ(busy.start(5, gate.task()), 2u);
  EXPECT_EQ(busy.start(5, gate.task()), 0u) << "both threads busy and no new one to be had";
  EXPECT_THROW(std::thread([] {}), std::system_error) << "the refusal reaches std::thread";
  gate.release();
  busy.wait();
  EXPECT_EQ(gate.ran, 2);

  // The two threads wait for more work: new tasks run on them, though the system still
  // refuses every new thread.
  std::atomic<int> ran{0};
  fd::Helpers again;
  EXPECT_EQ(again.start(2, [&] { ++ran; }), 2u);
  again.wait();
  EXPECT_EQ(ran, 2);

  fd::endIdleHelpers();
  fd::Helpers none;
  EXPECT_EQ(none.start(1, [&] { ++ran; }), 0u) << "no thread kept, none to be had";
}

// The groups of a scan as sorted texts: kind, then the member paths.
std::vector<std::string> scanGroups(const fdtest::TempDir& t) {
  // Every scan reads and decodes afresh: what an earlier one found would spare the workers.
  fd::fingerprintMemory().clear();
  {
    std::lock_guard lock(fd::stateMu);
    fd::scanRunning = true;
    fd::cancelFlag = 0;
  }
  fd::runScan({t.str()}, 12, 0);
  std::lock_guard lock(fd::stateMu);
  EXPECT_EQ(fd::scanPhase, fd::kPhaseDone);
  EXPECT_EQ(fd::scanDone.load(), fd::scanTotal);
  std::vector<std::string> out;
  for (const auto& g : fd::allGroups) {
    std::vector<std::string> members;
    for (const auto& m : g->Items) members.push_back(m.Path);
    std::sort(members.begin(), members.end());
    std::string line = g->Kind;
    for (const auto& m : members) line += " " + m;
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Walk helpers (a folder of 64 files or more), analysis workers and pair-search workers, each
// with none or only some of their threads.
TEST_F(Refusals, ScansEndAlikeWithFewOrNoThreads) {
  fdtest::TempDir t;
  const auto photo = fdtest::patternImage(96, 72, 1);
  const std::string jpeg = fdtest::makeJpeg(photo);
  fdtest::writeBytes(t / "photo.jpg", jpeg);
  fdtest::writeBytes(t / "photo copy.jpg", jpeg);
  fdtest::writeBytes(t / "photo.png", fdtest::makePng(96, 72, photo.px, {}));
  // Files compared by content only, two of them alike, enough for the walk to hand the
  // status calls of the folder to its helpers.
  for (int i = 0; i < 80; ++i)
    fdtest::writeBytes(t / ("scan" + std::to_string(i) + ".tif"), std::string(100 + i % 79, 't'));

  // The copy and the PNG of the photo are found (the analysis and the pair search ran), and
  // the two TIFFs of one size and content.
  const auto all = scanGroups(t);
  ASSERT_EQ(all.size(), 2u) << testing::PrintToString(all);
  EXPECT_EQ(all[0], "aynı " + (t / "scan0.tif").string() + " " + (t / "scan79.tif").string());
  EXPECT_NE(all[1].find("photo copy.jpg"), std::string::npos) << all[1];
  EXPECT_NE(all[1].find("photo.png"), std::string::npos) << all[1];
  for (int allowed : {0, 1, 2}) {
    SCOPED_TRACE(allowed);
    fd::endIdleHelpers();  // the threads of the scans before would spare it asking for any
    refuseThreadsAfter(allowed);
    EXPECT_EQ(scanGroups(t), all);
  }
}

}  // namespace

// The real program under a low descriptor limit: it raises its own soft limit, gives the
// programs it starts the limit it was started with, and idle connections never lock the
// page out, whether the connection cap or the descriptors run out first.
#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/descriptors.h"
#include "support/http.h"
#include "support/idle_connections.h"
#include "support/process.h"
#include "support/tempdir.h"

using namespace fdtest;

namespace {

// The program started under `prlimit --nofile=SOFT:HARD`, with PATH set to `path`.
std::unique_ptr<Child> underLimit(const std::string& path, int soft, int hard) {
  return std::make_unique<Child>(
      std::map<std::string, std::string>{{"PATH", path}},
      std::vector<std::string>{"/usr/bin/prlimit",
                               "--nofile=" + std::to_string(soft) + ":" + std::to_string(hard), FENDRILO_EXE});
}

// "Max open files" of a process: its soft and hard limit.
std::string openFilesLimit(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Max open files", 0) == 0) {
      std::istringstream fields(line.substr(14));
      std::string soft, hard;
      fields >> soft >> hard;
      return soft + " " + hard;
    }
  return "";
}

}  // namespace

TEST(Descriptors, RaisedForTheProgramAndPutBackForWhatItStarts) {
  TempDir tmp;
  const auto bin = tmp / "bin";
  std::filesystem::create_directories(bin);
  {
    // Stands in for the browser: notes the limits it was started with.
    std::ofstream(bin / "google-chrome") << "#!/bin/sh\necho \"$(ulimit -Sn) $(ulimit -Hn)\" > '"
                                         << (tmp / "limits.txt").string() << "'\n";
  }
  std::filesystem::permissions(bin / "google-chrome", std::filesystem::perms::owner_all);
  auto app = underLimit(bin.string(), 300, 2000);
  ASSERT_GT(app->port(), 0);
  EXPECT_EQ(openFilesLimit(app->pid()), "2000 2000");
  std::string launched;
  for (int i = 0; i < 100 && (launched.empty() || launched.back() != '\n'); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    launched = readText(tmp / "limits.txt");
  }
  EXPECT_EQ(launched, "300 2000\n");
}

TEST(Descriptors, IdleConnectionsNeverLockThePageOut) {
  if (!allowOpenFiles(1400)) GTEST_SKIP() << "this test program may not open 1,400 descriptors";
  // With 1,024 descriptors the cap of 512 connections comes first; with 256 the descriptors
  // run out first. The hard limit is set too, or raising the soft limit would leave room
  // for every idle connection.
  for (int limit : {1024, 256}) {
    SCOPED_TRACE(limit);
    TempDir tmp;
    auto app = underLimit(tmp.path().string(), limit, limit);
    const int port = app->port();
    ASSERT_GT(port, 0);
    expectPageServedPastIdleConnections(port, 1100);
    EXPECT_EQ(post(port, "/api/quit", "").body, "bye");
    EXPECT_TRUE(app->waitExit(5000));
  }
}

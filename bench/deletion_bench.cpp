// Deletion and undo of many files through the server in this program, and what the page
// meanwhile waits for: 5,000 copies moved to a Trash of the bench's own and put back, while
// a client asks for the status and a thumbnail over and over; the same beside 100,000 rows.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "registry.h"
#include "support/http.h"
#include "support/image_files.h"
#include "support/results.h"
#include "support/test_server.h"

namespace fdbench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Asks for the status and a thumbnail in turn on two kept connections until told to stop:
// the slowest reply of each.
class Watcher {
 public:
  Watcher(int port, int64_t thumbId) : port_(port), thumbId_(thumbId), thread_([this] { run(); }) {}
  ~Watcher() { stop(); }
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  double slowestStatus() const { return status_; }
  double slowestThumb() const { return thumb_; }

 private:
  void run() {
    fdtest::Connection c(port_);
    const std::string status = fdtest::requestText(port_, "GET", "/api/status", "", false, "", true);
    const std::string thumb =
        fdtest::requestText(port_, "GET", "/thumb?id=" + std::to_string(thumbId_), "", false, "", true);
    while (!done_) {
      for (const auto& [request, slowest] : {std::pair{&status, &status_}, std::pair{&thumb, &thumb_}}) {
        const auto t0 = Clock::now();
        if (!c.send(*request) || c.read(false, 60000).status == 0) return;
        *slowest = std::max(*slowest, msSince(t0));
      }
    }
  }
  int port_;
  int64_t thumbId_;
  std::atomic<bool> done_{false};
  double status_ = 0, thumb_ = 0;
  std::thread thread_;
};

void run(int copies, int rows) {
  const fs::path dir = fs::temp_directory_path() / ("fdbench-deletion-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  fs::create_directories(dir / "lib");
  // A Trash of the bench's own, on the same file system as the files.
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  // One real picture for the thumbnails; `copies` pairs whose second file is moved; made-up
  // pairs up to `rows` rows.
  fdtest::writeFile((dir / "lib/picture.jpg").string(), fdtest::makeJpeg(fdtest::patternImage(640, 480, 7)));
  fdtest::writeFile((dir / "lib/picture copy.jpg").string(), fdtest::makeJpeg(fdtest::patternImage(640, 480, 7)));
  std::vector<fdtest::FakeFile> files = {{"lib/picture.jpg", -1, "p"}, {"lib/picture copy.jpg", -1, "p"}};
  for (int i = 0; i < copies; ++i) {
    const std::string sha = "c" + std::to_string(i), sub = "lib/" + std::to_string(i % 50) + "/";
    files.push_back({sub + "keep" + std::to_string(i) + ".jpg", 64, sha});
    files.push_back({sub + "copy" + std::to_string(i) + ".jpg", 64, sha});
  }
  for (int i = 2 * copies + 2; i < rows; i += 2) {
    const std::string sha = "r" + std::to_string(i), sub = "rows/" + std::to_string(i % 100) + "/";
    files.push_back({sub + "a" + std::to_string(i) + ".jpg", 16, sha});
    files.push_back({sub + "b" + std::to_string(i) + ".jpg", 16, sha});
  }
  const auto items = fdtest::publishFakeScan(dir, files);
  ::sync();  // a library long written, as a user's is
  nlohmann::json ids = nlohmann::json::array(), paths = nlohmann::json::array();
  for (int i = 0; i < copies; ++i) {
    const auto& it = items[size_t(3 + 2 * i)];
    ids.push_back(it->ID);
    paths.push_back(it->Path);
  }
  const std::string body = nlohmann::json({{"ids", ids}, {"paths", paths}}).dump();
  const int port = fdtest::testServerPort();
  std::printf("  %d files moved beside %zu rows:\n", copies, items.size());
  std::fflush(stdout);

  const auto timed = [&](const char* what, const std::string& target, const std::string& sent) {
    Watcher watch(port, items[0]->ID);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the watcher is under way
    fdtest::Connection c(port);
    const auto t0 = Clock::now();
    c.send(fdtest::requestText(port, "POST", target, sent));
    const auto reply = c.read(false, 600000);
    const double ms = msSince(t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    watch.stop();
    const auto r = nlohmann::json::parse(reply.body, nullptr, false);
    const int64_t done = r.is_object() ? r.value(r.contains("deleted") ? "deleted" : "restored", int64_t(-1)) : -1;
    std::printf("    %-6s %5lld files in %8.1f ms; slowest reply meanwhile: status %6.1f ms, thumbnail %6.1f ms\n", what,
                static_cast<long long>(done), ms, watch.slowestStatus(), watch.slowestThumb());
    std::fflush(stdout);
  };
  timed("delete", "/api/delete", body);
  timed("undo", "/api/undo", "{}");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

FD_BENCH_SECTION(deletion, "deletion",
                 "5,000 files moved to the Trash and put back by the server; the slowest status and thumbnail "
                 "reply meanwhile") {
  run(5000, 0);
  run(1000, 100000);
}

}  // namespace fdbench

#include "scan/pipeline.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/threads.h"
#include "scan/fingerprint.h"
#include "scan/grouping.h"
#include "scan/state.h"
#include "scan/walk.h"

namespace fd {

namespace {

// A first-in first-out hand-over with room for a fixed number of items.
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t cap) : cap_(cap) {}
  void put(ItemRef it) {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, [&] { return q_.size() < cap_; });
    q_.push_back(std::move(it));
    notEmpty_.notify_one();
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    notEmpty_.notify_all();
  }
  // Empty once the queue is closed and drained.
  ItemRef take() {
    std::unique_lock lock(mu_);
    notEmpty_.wait(lock, [&] { return !q_.empty() || closed_; });
    if (q_.empty()) return nullptr;
    ItemRef it = std::move(q_.front());
    q_.pop_front();
    notFull_.notify_one();
    return it;
  }

 private:
  std::mutex mu_;
  std::condition_variable notFull_, notEmpty_;
  std::deque<ItemRef> q_;
  size_t cap_;
  bool closed_ = false;
};

// Fingerprints every item on workerCount() workers. A file's SHA-256 is needed only when
// another file has its size.
void analyse(const std::vector<ItemRef>& items, bool hashSwitch) {
  std::unordered_map<int64_t, int64_t> sizeCounts;
  for (const auto& it : items) ++sizeCounts[it->Size];
  {
    std::lock_guard lock(stateMu);
    scanPhase = kPhaseAnalysing;
    scanTotal = int64_t(items.size());
    scanDone = 0;
  }
  auto analyseOne = [&](Item& it) {
    if (cancelFlag.load() == 0) processItem(it, sizeCounts.at(it.Size) > 1, hashSwitch);
    ++scanDone;
  };
  BoundedQueue queue(kAnalysisQueueSize);
  std::vector<std::thread> workers;
  const size_t started = startThreads(workers, size_t(workerCount()), [&] {
    while (ItemRef it = queue.take()) analyseOne(*it);
  });
  if (started == 0) {  // no worker to be had: this thread does the work
    for (const auto& it : items) analyseOne(*it);
    return;
  }
  for (const auto& it : items) queue.put(it);
  queue.close();
  for (auto& t : workers) t.join();
}

}  // namespace

void runScan(std::vector<std::string> roots, int64_t threshold, int64_t minKB) {
  struct ExitRule {
    ~ExitRule() {
      std::lock_guard lock(stateMu);
      scanRunning = false;
    }
  } exitRule;

  cancelFlag = 0;
  std::vector<ItemRef> items = collectFiles(expandRoots(roots), minKB);
  if (cancelFlag.load() == 1) return setPhase(kPhaseCancelled);

  analyse(items, threshold > 0);
  if (cancelFlag.load() == 1) return setPhase(kPhaseCancelled);

  setPhase(kPhaseComparing);
  std::vector<GroupRef> groups = buildGroups(items, threshold, workerCount());
  publishResults(std::move(items), std::move(groups));
}

}  // namespace fd

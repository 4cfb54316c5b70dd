#include "scan/pipeline.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "core/threads.h"
#include "scan/fingerprint.h"
#include "scan/fingerprint_memory.h"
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
// another file has its size. What an earlier scan found of a file that has not changed since
// is taken from `memory` instead of the file. Returns what is now known of each file, by ID.
std::vector<Learned> analyse(const std::vector<ItemRef>& items, bool hashSwitch,
                             const FingerprintMemory& memory) {
  std::unordered_map<int64_t, int64_t> counting;
  for (const auto& it : items) ++counting[it->Size];
  const auto& sizeCounts = counting;  // read by every worker at once, changed by none
  {
    std::lock_guard lock(stateMu);
    scanPhase = kPhaseAnalysing;
    scanTotal = int64_t(items.size());
    scanDone = 0;
  }
  std::vector<Learned> learned(items.size());
  auto takeOne = [&](Item& it) {
    if (cancelFlag.load() == 0) {
      // Where the folder listing does not tell which file an entry is, ask before reading it,
      // so that a change while it is read shows at the next scan.
      if (!it.Identity.known && !it.OnlineOnly) it.Identity = identityOf(it.Path).value_or(FileIdentity{});
      const Fingerprints* known = memory.recall(it);
      learned[size_t(it.ID)].fresh =
          processItemReusing(it, sizeCounts.at(it.Size) > 1, hashSwitch, known ? *known : Fingerprints{});
    }
    ++scanDone;
  };
  // Files an earlier scan settled for this one are filled in first, on every core: they need
  // no reading, so no worker has to take them one by one from the queue.
  forEachIndex(items.size(), workerCount(), [&](size_t i) {
    Item& it = *items[i];
    const Fingerprints* known = it.Identity.known ? memory.recall(it) : nullptr;
    const bool shaSwitch = sizeCounts.at(it.Size) > 1;
    if (!known || cancelFlag.load() != 0 || needsReading(it, shaSwitch, hashSwitch, *known)) return;
    fillFrom(it, shaSwitch, hashSwitch, *known);
    learned[size_t(it.ID)].unchanged = known;
    ++scanDone;
  });

  BoundedQueue queue(kAnalysisQueueSize);
  std::vector<std::thread> workers;
  const size_t started = startThreads(workers, size_t(workerCount()), [&] {
    while (ItemRef it = queue.take()) takeOne(*it);
  });
  for (size_t i = 0; i < items.size(); ++i) {
    if (learned[size_t(items[i]->ID)].unchanged) continue;  // settled above
    if (started == 0)  // no worker to be had: this thread does the work
      takeOne(*items[i]);
    else
      queue.put(items[i]);
  }
  queue.close();
  for (auto& t : workers) t.join();
  return learned;
}

}  // namespace

void runScan(std::vector<std::string> roots, int64_t threshold, int64_t minKB) {
  struct ExitRule {
    ~ExitRule() {
      std::lock_guard lock(stateMu);
      scanRunning = false;
    }
  } exitRule;

  std::vector<ItemRef> items = collectFiles(expandRoots(roots), minKB);
  if (cancelFlag.load() == 1) return setPhase(kPhaseCancelled);

  FingerprintMemory& memory = fingerprintMemory();
  auto learned = analyse(items, threshold > 0, memory);
  if (cancelFlag.load() == 1) return setPhase(kPhaseCancelled);
  // The fingerprints outlive the scan, for the next one; those of files this scan did not
  // collect are let go. Meanwhile the groups are formed: both only read the items.
  std::vector<std::thread> keeper;
  const auto keep = [&] { memory.keepOnly(items, std::move(learned)); };
  if (startThreads(keeper, 1, keep) == 0) keep();

  setPhase(kPhaseComparing);
  std::vector<GroupRef> groups = buildGroups(items, threshold, workerCount());
  for (auto& t : keeper) t.join();
  publishResults(std::move(items), std::move(groups));
}

}  // namespace fd

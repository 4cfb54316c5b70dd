#include "scan/pipeline.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/threads.h"
#include "scan/fingerprint.h"
#include "scan/fingerprint_memory.h"
#include "scan/grouping.h"
#include "scan/prune.h"
#include "scan/state.h"
#include "scan/walk.h"

namespace fd {

namespace {

// A first-in first-out hand-over with room for a fixed number of items.
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t cap) : cap_(cap) {}
  void put(Item* it) {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, [&] { return q_.size() < cap_; });
    q_.push_back(it);
    notEmpty_.notify_one();
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    notEmpty_.notify_all();
  }
  // Empty once the queue is closed and drained.
  Item* take() {
    std::unique_lock lock(mu_);
    notEmpty_.wait(lock, [&] { return !q_.empty() || closed_; });
    if (q_.empty()) return nullptr;
    Item* it = q_.front();
    q_.pop_front();
    notFull_.notify_one();
    return it;
  }

 private:
  std::mutex mu_;
  std::condition_variable notFull_, notEmpty_;
  std::deque<Item*> q_;
  size_t cap_;
  bool closed_ = false;
};

// Fingerprints every item. A file's SHA-256 is computed when the prune found that it may
// have a twin; its picture is looked at when the scan compares pictures (`hashSwitch`), or
// when it may have a twin (its dimensions are then shown). What an earlier scan found of a file
// that has not changed since is taken from `memory` instead of the file. Returns what is now
// known of each file, by ID.
std::vector<Learned> analyse(const std::vector<ItemRef>& items, bool hashSwitch, const FingerprintMemory& memory,
                             const Pruned& pruned) {
  std::vector<Learned> learned(items.size());
  // What is known of a file before it is analysed: what the memory holds, with what the
  // prune has just read.
  const auto knownOf = [&](const Item& it, const Fingerprints* recalled) {
    Fingerprints known = recalled ? *recalled : Fingerprints{};
    if (const auto& edges = pruned.read[size_t(it.ID)]) known.edges = *edges;
    return known;
  };
  auto takeOne = [&](Item& it) {
    if (cancelFlag.load() == 0) {
      // Where the folder listing does not tell which file an entry is, ask before reading it,
      // so that a change while it is read shows at the next scan.
      if (!it.Identity.known && !it.OnlineOnly) it.Identity = identityOf(it.Path).value_or(FileIdentity{});
      learned[size_t(it.ID)].fresh =
          processItemReusing(it, pruned.needsSha[size_t(it.ID)], hashSwitch, knownOf(it, memory.recall(it)));
    }
    ++scanDone;
  };
  // Files that need no reading are filled in first, on every core, so that no worker has to
  // take them one by one from the queue: those that can join no group, and those an earlier
  // scan settled for this one.
  forEachIndex(items.size(), workerCount(), [&](size_t i) {
    Item& it = *items[i];
    Learned& slot = learned[size_t(it.ID)];
    const bool shaSwitch = pruned.needsSha[size_t(it.ID)];
    if (cancelFlag.load() != 0) return;
    if (!needsReading(it, shaSwitch, hashSwitch, {})) {
      // Nothing to learn: only what the prune read is new.
      if (pruned.read[size_t(it.ID)] && it.Identity.known)
        slot.fresh = knownOf(it, memory.recall(it));
      else
        slot.untouched = true;
    } else {
      const Fingerprints* known = it.Identity.known ? memory.recall(it) : nullptr;
      if (!known || needsReading(it, shaSwitch, hashSwitch, *known)) return;
      fillFrom(it, shaSwitch, hashSwitch, *known);
      if (pruned.read[size_t(it.ID)])
        slot.fresh = knownOf(it, known);
      else
        slot.unchanged = known;
    }
    ++scanDone;
  });

  // The rest is read, the largest files first, so that no large file is left alone at the end.
  std::vector<Item*> queued;
  for (const auto& it : items) {
    const Learned& slot = learned[size_t(it->ID)];
    if (!slot.unchanged && !slot.fresh && !slot.untouched) queued.push_back(it.get());
  }
  std::stable_sort(queued.begin(), queued.end(), [](const Item* a, const Item* b) { return a->Size > b->Size; });
  // A SHA-256 alone waits on the disk more than on the processor: more files are read at once
  // than there are cores. Decoding pictures needs the cores and memory for each.
  const size_t readers = hashSwitch ? size_t(workerCount()) : size_t(std::max(workerCount(), kFilesInFlight));
  BoundedQueue queue(kAnalysisQueueSize);
  std::vector<std::thread> workers;
  const size_t started = startThreads(workers, readers, [&] {
    while (Item* it = queue.take()) takeOne(*it);
  });
  for (Item* it : queued) {
    if (started == 0)  // no worker to be had: this thread does the work
      takeOne(*it);
    else
      queue.put(it);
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

  cancelFlag = 0;
  std::vector<ItemRef> items = collectFiles(expandRoots(roots), minKB);
  if (cancelFlag.load() == 1) return setPhase(kPhaseCancelled);

  {
    std::lock_guard lock(stateMu);
    scanPhase = kPhaseAnalysing;
    scanTotal = int64_t(items.size());
    scanDone = 0;
  }
  FingerprintMemory& memory = fingerprintMemory();
  const Pruned pruned = prune(items, memory);
  auto learned = analyse(items, threshold > 0, memory, pruned);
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

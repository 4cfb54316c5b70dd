#include "scan/pipeline.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "core/threads.h"
#include "scan/fingerprint.h"
#include "scan/fingerprint_memory.h"
#include "scan/grouping.h"
#include "scan/prune.h"
#include "scan/state.h"
#include "scan/twins.h"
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

// Counts in scanDone each file whose analysis is over, once.
class DoneCount {
 public:
  explicit DoneCount(size_t files) : done_(files, 0) {}
  // For one file, from one thread at a time.
  void mark(size_t id) {
    if (done_[id]) return;
    done_[id] = 1;
    ++scanDone;
  }
  // Every file but those of these sets.
  void markAllBut(const std::vector<std::vector<size_t>>& sets) {
    std::vector<char> inSet(done_.size(), 0);
    for (const auto& set : sets)
      for (size_t id : set) inSet[id] = 1;
    for (size_t id = 0; id < done_.size(); ++id)
      if (!inSet[id]) mark(id);
  }

 private:
  std::vector<char> done_;
};

// Fingerprints every item. A file's SHA-256 is known from the hash stage when it has a twin;
// its picture is looked at when the scan compares pictures (`hashSwitch`), or when it has a
// twin (its dimensions are then shown). What an earlier scan found of a file that has not
// changed since is taken from `memory` instead of the file. Returns what is now known of each
// file, by ID.
std::vector<Learned> analyse(const std::vector<ItemRef>& items, bool hashSwitch, const FingerprintMemory& memory,
                             const std::vector<const Fingerprints*>& recalledEarlier, const Pruned& pruned,
                             const Twins& twins, DoneCount& done) {
  std::vector<Learned> learned(items.size());
  // What is known of a file before it is analysed: what the memory holds, with what the
  // prune and the hash stage have just found.
  const auto foundEarlier = [&](const Item& it) {
    const auto i = size_t(it.ID);
    return pruned.read[i] || twins.sha[i] || twins.noTwin[i] || twins.probe[i];
  };
  const auto knownOf = [&](const Item& it, const Fingerprints* recalled) {
    const auto i = size_t(it.ID);
    Fingerprints known = recalled ? *recalled : Fingerprints{};
    if (pruned.read[i]) known.edges = *pruned.read[i];
    if (twins.sha[i]) {
      known.sha = *twins.sha[i];
      known.shaDone = true;
    }
    if (twins.noTwin[i]) known.noTwin = true;
    if (const auto& probe = twins.probe[i]; probe && !known.probed) {
      known.probed = true;
      if (probe->status == ProbeStatus::Ok) {
        known.W = probe->w;
        known.H = probe->h;
      }
    }
    return known;
  };
  auto takeOne = [&](Item& it) {
    if (cancelFlag.load() == 0) {
      const Fingerprints* recalled = recalledEarlier[size_t(it.ID)];
      // Where the folder listing does not tell which file an entry is, ask before reading it,
      // so that a change while it is read shows at the next scan.
      if (!it.Identity.known && !it.OnlineOnly) {
        it.Identity = identityOf(it.Path).value_or(FileIdentity{});
        recalled = memory.recall(it);
      }
      learned[size_t(it.ID)].fresh =
          processItemReusing(it, twins.twin[size_t(it.ID)], hashSwitch, knownOf(it, recalled));
    }
    done.mark(size_t(it.ID));
  };
  // Files that need no reading are filled in first, on every core, so that no worker has to
  // take them one by one from the queue: those that can join no group, and those an earlier
  // scan settled for this one.
  forEachIndex(items.size(), workerCount(), [&](size_t i) {
    Item& it = *items[i];
    Learned& slot = learned[size_t(it.ID)];
    const bool shaSwitch = twins.twin[size_t(it.ID)];
    if (cancelFlag.load() != 0) return;
    const Fingerprints* recalled = recalledEarlier[size_t(it.ID)];
    std::optional<Fingerprints> merged;
    if (foundEarlier(it)) merged = knownOf(it, recalled);
    const Fingerprints* known = merged ? &*merged : recalled;
    if (!needsReading(it, shaSwitch, hashSwitch, {})) {
      // It can join no group: nothing to learn beyond what the stages before found.
      if (merged)
        slot.fresh = std::move(merged);
      else
        slot.untouched = true;
    } else {
      if (!known || needsReading(it, shaSwitch, hashSwitch, *known)) return;
      fillFrom(it, shaSwitch, hashSwitch, *known);
      if (merged)
        slot.fresh = std::move(merged);
      else
        slot.unchanged = recalled;
    }
    done.mark(size_t(it.ID));
  });

  // The rest is read, the largest files first, so that no large file is left alone at the end.
  std::vector<Item*> queued;
  for (const auto& it : items) {
    const Learned& slot = learned[size_t(it->ID)];
    if (!slot.unchanged && !slot.fresh && !slot.untouched) queued.push_back(it.get());
  }
  std::stable_sort(queued.begin(), queued.end(), [](const Item* a, const Item* b) { return a->Size > b->Size; });
  BoundedQueue queue(kAnalysisQueueSize);
  Helpers workers;
  const size_t started = workers.start(size_t(workerCount()), [&] {
    while (Item* it = queue.take()) takeOne(*it);
  });
  for (Item* it : queued) {
    if (started == 0)  // no worker to be had: this thread does the work
      takeOne(*it);
    else
      queue.put(it);
  }
  queue.close();
  workers.wait();
  return learned;
}

}  // namespace

void runScan(std::vector<std::string> roots, int64_t threshold, int64_t minKB, std::vector<std::string> keep) {
  struct ExitRule {
    ~ExitRule() {
      std::lock_guard lock(stateMu);
      scanRunning = false;
    }
  } exitRule;

  std::vector<ItemRef> items = collectFiles(expandRoots(roots, keep), minKB);
  if (cancelFlag.load() == 1) return setPhase(kPhaseCancelled);

  {
    std::lock_guard lock(stateMu);
    scanPhase = kPhaseAnalysing;
    scanTotal = int64_t(items.size());
    scanDone = 0;
  }
  FingerprintMemory& memory = fingerprintMemory();
  std::vector<const Fingerprints*> recalled = memory.recallAll(items);
  const Pruned pruned = prune(items, memory, recalled);
  // Comparing exact copies only, a file outside the prune's sets can join no group, and one of
  // a set that the hash stage has settled needs at most its header probe: the progress shows
  // their analysis as over.
  DoneCount done(items.size());
  const bool exactOnly = threshold == 0;
  if (exactOnly) done.markAllBut(pruned.sets);
  const Twins twins = findTwins(items, recalled, pruned, [&](size_t id) {
    if (exactOnly) done.mark(id);
  });
  auto learned = analyse(items, threshold > 0, memory, recalled, pruned, twins, done);
  if (cancelFlag.load() == 1) return setPhase(kPhaseCancelled);
  // The fingerprints outlive the scan, for the next one; those of files this scan did not
  // collect are let go. Meanwhile the groups are formed: both only read the items.
  Helpers keeper;
  const auto remember = [&] { memory.keepOnly(items, std::move(learned)); };
  if (keeper.start(1, remember) == 0) remember();

  setPhase(kPhaseComparing);
  std::vector<GroupRef> groups = buildGroups(items, threshold, workerCount(), &memory.pairs());
  keeper.wait();
  publishResults(std::move(items), std::move(groups));
}

}  // namespace fd

#include "scan/pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "core/threads.h"
#include "scan/fingerprint.h"
#include "scan/fingerprint_memory.h"
#include "scan/grouping.h"
#include "scan/state.h"
#include "scan/twin_stage.h"
#include "scan/walk.h"

namespace fd {

namespace {

// Files ready to be read by the analysis, the largest first, so that no large file is left
// alone at the end. Only pointers wait here: nothing of a file is held before it is taken.
class ReadyFiles {
 public:
  void put(Item* it) {
    std::lock_guard lock(mu_);
    heap_.push_back(it);
    std::push_heap(heap_.begin(), heap_.end(), later);
    ready_.notify_one();
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    ready_.notify_all();
  }
  // Empty once the queue is closed and drained.
  Item* take() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return !heap_.empty() || closed_; });
    if (heap_.empty()) return nullptr;
    std::pop_heap(heap_.begin(), heap_.end(), later);
    Item* it = heap_.back();
    heap_.pop_back();
    return it;
  }

 private:
  // Smaller files, and of equal size those found later, come later.
  static bool later(const Item* a, const Item* b) { return a->Size != b->Size ? a->Size < b->Size : a->ID > b->ID; }
  std::mutex mu_;
  std::condition_variable ready_;
  std::vector<Item*> heap_;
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

 private:
  std::vector<char> done_;
};

// Fingerprints every item, each once its twins are settled, on workers that start at once. A
// file's SHA-256 is known from the hash stage when it has a twin; its picture is looked at
// when the scan compares pictures (`hashSwitch`), or when it has a twin (its dimensions are
// then shown). What an earlier scan found of a file that has not changed since is taken from
// `memory` instead of the file.
class Analysis {
 public:
  Analysis(const std::vector<ItemRef>& items, bool hashSwitch, const ScanChoices& choices, const FingerprintMemory& memory,
           std::vector<const Fingerprints*>& recalled, const std::vector<std::optional<EdgeDigests>>& read,
           const Twins& twins)
      : items_(items), hashSwitch_(hashSwitch), choices_(choices), memory_(memory), recalled_(recalled), read_(read), twins_(twins),
        learned_(items.size()), offered_(items.size(), 0), done_(items.size()) {
    started_ = workers_.start(size_t(workerCount()), [this] {
      while (Item* it = ready_.take()) takeOne(*it);
    });
  }
  ~Analysis() { ready_.close(); }  // the workers end before their thread pool is waited for

  // Files whose twins are settled (`recall`: not yet looked up in the memory). Those that need
  // no reading are filled in here, on every core, so that no worker has to take them one by
  // one: those that can join no group, and those an earlier scan settled for this one. The
  // rest wait for a worker. From any thread, for files not offered before.
  void offer(const std::vector<size_t>& ids, bool recall) {
    forEachIndex(ids.size(), workerCount(), [&](size_t k) {
      const size_t i = ids[k];
      offered_[i] = 1;
      Item& it = *items_[i];
      if (recall) recalled_[i] = memory_.recall(it);
      if (cancelFlag.load() != 0 || !fillIn(it)) return ready_.put(&it);
      done_.mark(i);
    });
  }

  // Offers what has not been: the files a cancel left unsettled, counted without being read.
  // Then waits for the workers and returns what is now known of each file, by ID.
  std::vector<Learned> finish() {
    std::vector<size_t> rest;
    for (size_t i = 0; i < offered_.size(); ++i)
      if (!offered_[i]) rest.push_back(i);
    offer(rest, false);
    ready_.close();
    if (started_ == 0)  // no worker to be had: this thread does the work
      while (Item* it = ready_.take()) takeOne(*it);
    workers_.wait();
    return std::move(learned_);
  }

 private:
  // What the prune and the hash stage have just found of a file.
  bool foundEarlier(size_t i) const { return read_[i] || twins_.sha[i] || twins_.noTwin[i] || twins_.probe[i]; }

  // What is known of a file before it is analysed: what the memory holds, with what the prune
  // and the hash stage have just found.
  Fingerprints knownOf(size_t i, const Fingerprints* recalled) const {
    Fingerprints known = recalled ? *recalled : Fingerprints{};
    if (read_[i]) known.edges = *read_[i];
    if (twins_.sha[i]) {
      known.sha = *twins_.sha[i];
      known.shaDone = true;
    }
    if (twins_.noTwin[i]) known.noTwin = true;
    if (const auto& probe = twins_.probe[i]; probe && !known.probed) {
      known.probed = true;
      if (probe->status == ProbeStatus::Ok) {
        known.W = probe->w;
        known.H = probe->h;
      }
    }
    return known;
  }

  // Fills in a file without reading it, when that is enough; false when it needs reading.
  bool fillIn(Item& it) {
    const auto i = size_t(it.ID);
    Learned& slot = learned_[i];
    const bool shaSwitch = twins_.twin[i];
    const Fingerprints* recalled = recalled_[i];
    std::optional<Fingerprints> merged;
    if (foundEarlier(i)) merged = knownOf(i, recalled);
    const Fingerprints* known = merged ? &*merged : recalled;
    if (!needsReading(it, shaSwitch, hashSwitch_, {}, choices_)) {
      // It can join no group: nothing to learn beyond what the stages before found.
      if (merged)
        slot.fresh = std::make_unique<Fingerprints>(std::move(*merged));
      else
        slot.untouched = true;
      return true;
    }
    if (!known || needsReading(it, shaSwitch, hashSwitch_, *known, choices_)) return false;
    fillFrom(it, shaSwitch, hashSwitch_, *known, choices_);
    if (merged)
      slot.fresh = std::make_unique<Fingerprints>(std::move(*merged));
    else
      slot.unchanged = recalled;
    return true;
  }

  void takeOne(Item& it) {
    const auto i = size_t(it.ID);
    if (cancelFlag.load() == 0) {
      const Fingerprints* recalled = recalled_[i];
      // Where the folder listing does not tell which file an entry is, ask before reading it,
      // so that a change while it is read shows at the next scan.
      if (!it.Identity.known && !it.OnlineOnly) {
        it.Identity = identityOf(it.Path).value_or(FileIdentity{});
        recalled = memory_.recall(it);
      }
      if (auto found = processItemReusing(it, twins_.twin[i], hashSwitch_, knownOf(i, recalled), choices_))
        learned_[i].fresh = std::make_unique<Fingerprints>(std::move(*found));
    }
    done_.mark(i);
  }

  const std::vector<ItemRef>& items_;
  const bool hashSwitch_;
  const ScanChoices choices_;
  const FingerprintMemory& memory_;
  std::vector<const Fingerprints*>& recalled_;
  const std::vector<std::optional<EdgeDigests>>& read_;
  const Twins& twins_;
  std::vector<Learned> learned_;
  std::vector<char> offered_;
  DoneCount done_;
  ReadyFiles ready_;
  Helpers workers_;
  size_t started_ = 0;
};

}  // namespace

void runScan(std::vector<std::string> roots, int64_t threshold, int64_t minKB, std::vector<std::string> keep,
             ScanChoices choices) {
  struct ExitRule {
    ~ExitRule() {
      std::lock_guard lock(stateMu);
      scanRunning = false;
    }
  } exitRule;

  std::vector<ItemRef> items = collectFiles(expandRoots(roots, keep), minKB, choices.formats);
  if (cancelFlag.load() == 1) return setPhase(kPhaseCancelled);

  {
    std::lock_guard lock(stateMu);
    scanPhase = kPhaseAnalysing;
    scanTotal = int64_t(items.size());
    scanDone = 0;
  }
  FingerprintMemory& memory = fingerprintMemory();
  std::vector<const Fingerprints*> recalled(items.size(), nullptr);
  std::vector<std::optional<EdgeDigests>> read(items.size());
  Twins twins(items.size());
  Analysis analysis(items, threshold > 0, choices, memory, recalled, read, twins);
  // At least a 128th of the files at a time: few enough batches that each one's start costs
  // nothing much, small enough that the progress moves all along.
  settleTwins(items, memory, recalled, read, twins,
              [&](const std::vector<size_t>& ids, bool recall) { analysis.offer(ids, recall); },
              std::max(kSettledTogether, items.size() / 128));
  auto learned = analysis.finish();
  if (cancelFlag.load() == 1) return setPhase(kPhaseCancelled);
  // The fingerprints outlive the scan, for the next one; those of files this scan did not
  // collect are let go. Meanwhile the groups are formed: both only read the items.
  Helpers keeper;
  const auto remember = [&] { memory.keepOnly(items, std::move(learned)); };
  if (keeper.start(1, remember) == 0) remember();

  // The search for similar pictures counts the files again from 0, in proportion to its parts
  // done, so that a long search is seen to move; they are all counted once it is over.
  const auto files = int64_t(items.size());
  {
    std::lock_guard lock(stateMu);
    scanPhase = kPhaseComparing;
    if (threshold > 0) scanDone = 0;
  }
  const SearchProgress progress = [files](size_t over, size_t parts) {
    const int64_t now = files * int64_t(over) / int64_t(parts);
    for (int64_t was = scanDone.load(); was < now && !scanDone.compare_exchange_weak(was, now);) {
    }
  };
  std::vector<GroupRef> groups = buildGroups(items, threshold, workerCount(), &memory.pairs(), progress, choices.turns);
  scanDone = files;
  keeper.wait();
  publishResults(std::move(items), std::move(groups), choices);
}

}  // namespace fd

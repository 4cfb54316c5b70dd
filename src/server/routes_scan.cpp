#include <thread>

#include "core/threads.h"
#include "scan/pipeline.h"
#include "scan/state.h"
#include "scan/walk.h"
#include "server/body.h"
#include "server/handlers.h"
#include "server/json_out.h"
#include "server/replies.h"
#include "server/results_reply.h"

namespace fd {

int64_t levelThreshold(int64_t level) {
  switch (level) {
    case 1: return 6;
    case 2: return 12;
    case 3: return 20;
    default: return 0;  // identical copies only
  }
}

void handleScan(const Req& req, Res& res) {
  ScanRequest request = readScanRequest(req.body);
  std::vector<std::string> roots = std::move(request.Roots);
  std::vector<std::string> keep = std::move(request.Keep);
  const int64_t level = request.Level;
  const int64_t minKB = request.MinKB;
  const ScanChoices choices = request.Choices;
  // The last scan's lists leave the shared state under the lock and are let go by the new
  // scan beside its walk: neither under the lock nor before this reply.
  std::vector<ItemRef> earlierItems;
  std::vector<GroupRef> earlierGroups;
  {
    // A deletion or an undo that runs is waited for: its files and results are settled first.
    std::lock_guard moving(moveMu);
    std::lock_guard lock(stateMu);
    if (scanRunning) return jsonRefusal(res, "Tarama zaten sürüyor");
    if (request.BadChoice) return jsonRefusal(res, "Seçenek true ya da false olmalı: " + *request.BadChoice);
    const std::vector<ScanRoot> expanded = expandRoots(roots);
    if (expanded.empty()) return jsonRefusal(res, "Önce en az bir klasör seç");
    for (const auto& root : expanded)
      if (auto why = rootRefusal(root)) return jsonRefusal(res, *why);
    if (request.KeepNotAList) return jsonRefusal(res, keepRefusalText(*request.KeepNotAList));
    if (auto why = keepRefusal(roots, keep)) return jsonRefusal(res, *why);
    scanRunning = true;
    ++scansStarted;
    cancelFlag = 0;  // a cancel from now on, even before the job starts, stops this scan
    scanPhase = kPhaseStarting;
    scanTotal = 0;
    scanDone = 0;
    earlierGroups.swap(allGroups);
    earlierItems.swap(allItems);
    scanRoots.clear();
    for (const auto& root : expanded) scanRoots.push_back(root.path);
    resultsChanged();
  }
  const int64_t threshold = levelThreshold(level);
  try {
    std::thread([roots, threshold, minKB, keep, choices, items = std::move(earlierItems),
                 groups = std::move(earlierGroups)]() mutable {
      Helpers letGo;
      const auto free = [&] {
        items = {};
        groups = {};
      };
      if (letGo.start(1, free) == 0) free();
      runScan(roots, threshold, minKB, keep, choices);
    }).detach();
  } catch (...) {
    runScan(roots, threshold, minKB, keep, choices);  // no thread to be had: scan on this request's task
  }
  jsonOut(res, mapObject({{"ok", "1"}}));
}

void handleCancel(const Req&, Res& res) {
  cancelFlag = 1;
  textReply(res, "ok");
}

void handleStatus(const Req&, Res& res) {
  std::lock_guard lock(stateMu);
  jsonOut(res, mapObject({{"done", scanDone.load()},
                          {"groups", int64_t(allGroups.size())},
                          {"phase", scanPhase},
                          {"running", scanRunning},
                          {"total", scanTotal}}));
}

void handleResults(const Req&, Res& res) { jsonShared(res, resultsReply()); }

}  // namespace fd

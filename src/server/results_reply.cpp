#include "server/results_reply.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/text.h"
#include "scan/state.h"
#include "server/json_out.h"

namespace fd {

namespace {

// The text of the results as published at one version. Published groups are never changed
// (a deletion or an undo publishes new ones), so the list is taken under the lock and written
// outside it. Where a path is not valid UTF-8 (it reads like others on the page), the number
// of these results comes along.
std::string makeReply(uint64_t& version) {
  std::vector<GroupRef> groups;
  size_t scanned = 0;
  int64_t publication = 0;
  {
    std::lock_guard lock(stateMu);
    version = resultsVersion;
    groups = allGroups;
    scanned = allItems.size();
    publication = resultsPublication;
  }
  std::string text = "{\"groups\":";
  if (groups.empty()) text += "null";
  bool rawNames = false;
  for (size_t i = 0; i < groups.size(); ++i) {
    text += i == 0 ? '[' : ',';
    appendJson(text, toJson(*groups[i]));
    for (const GItem& m : groups[i]->Items) rawNames = rawNames || !isValidUtf8(m.Path);
  }
  if (!groups.empty()) text += ']';
  // The keys after "groups", in byte order.
  if (rawNames) text += ",\"publication\":" + std::to_string(publication);
  text += ",\"scanned\":" + std::to_string(scanned) + "}\n";
  text.shrink_to_fit();
  return text;
}

struct Made {
  std::mutex mu;
  std::condition_variable done;
  bool making = false;
  uint64_t version = 0;
  std::shared_ptr<const std::string> text;  // null until the first is made
};
// Never destroyed: requests may still be finishing on their threads as the process ends.
Made& made = *new Made;

uint64_t currentVersion() {
  std::lock_guard lock(stateMu);
  return resultsVersion;
}

}  // namespace

std::shared_ptr<const std::string> resultsReply() {
  const uint64_t wanted = currentVersion();
  {
    std::unique_lock lock(made.mu);
    made.done.wait(lock, [] { return !made.making; });  // one makes it, the others share it
    if (made.text && made.version >= wanted) return made.text;
    made.making = true;
  }
  uint64_t version = 0;
  std::shared_ptr<const std::string> reply;
  auto finish = [&] {
    {
      std::lock_guard lock(made.mu);
      made.making = false;
      if (reply) {
        made.version = version;
        made.text = reply;  // the one it replaces goes with its last reader
      }
    }
    made.done.notify_all();
  };
  try {
    reply = std::make_shared<const std::string>(makeReply(version));
  } catch (...) {
    finish();  // the next request tries again
    throw;
  }
  finish();
  return reply;
}

}  // namespace fd

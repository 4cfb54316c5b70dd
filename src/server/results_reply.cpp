#include "server/results_reply.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "core/text.h"
#include "scan/state.h"
#include "server/json_out.h"

namespace fd {

namespace {

// How many group members are copied under the lock at a time.
constexpr size_t kMembersPerPart = 1024;

// The text of the results of one version; nullopt when they changed while it was made. Where
// a path is not valid UTF-8 (it reads like others on the page), the number of these results
// comes along.
std::optional<std::string> makeReply(uint64_t& version) {
  std::string text = "{\"groups\":";
  size_t next = 0;
  bool opened = false, rawNames = false;
  for (;;) {
    std::vector<Group> part;
    {
      std::lock_guard lock(stateMu);
      if (next == 0) version = resultsVersion;
      if (resultsVersion != version) return std::nullopt;
      for (size_t members = 0; next < allGroups.size() && members < kMembersPerPart; ++next) {
        part.push_back(*allGroups[next]);
        members += part.back().Items.size();
      }
      if (part.empty()) {  // every group is in: the rest of the reply, from the same version
        text += allGroups.empty() ? "null" : "]";
        // The keys after "groups", in byte order.
        if (rawNames) text += ",\"publication\":" + std::to_string(resultsPublication);
        text += ",\"scanned\":" + std::to_string(allItems.size());
        text += "}\n";
        break;
      }
    }
    // Written outside the lock.
    for (const Group& g : part) {
      text += opened ? ',' : '[';
      opened = true;
      appendJson(text, toJson(g));
      for (const GItem& m : g.Items) rawNames = rawNames || !isValidUtf8(m.Path);
    }
  }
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
  for (;;) {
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
      if (std::optional<std::string> text = makeReply(version))
        reply = std::make_shared<const std::string>(std::move(*text));
    } catch (...) {
      finish();  // the next request tries again
      throw;
    }
    finish();
    if (reply) return reply;
  }
}

}  // namespace fd

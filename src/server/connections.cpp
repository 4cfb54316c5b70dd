#include "server/connections.h"

#include <algorithm>
#include <vector>

#include "platform/net.h"

namespace fd {

Connections::Id Connections::add(std::uintptr_t nativeSocket) {
  std::lock_guard lock(mu_);
  const Id id = next_++;
  entries_.emplace(id, Entry{nativeSocket, ConnectionState::BetweenRequests, ++clock_, false});
  return id;
}

void Connections::idle(Id id, ConnectionState state) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.closed) return;
  it->second.state = state;
  it->second.since = ++clock_;
}

bool Connections::beginRequest(Id id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.closed) return false;
  it->second.state = ConnectionState::InProgress;
  return true;
}

void Connections::remove(Id id) {
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    if (it->second.closed) --closed_;
    entries_.erase(it);
  }
  removed_.notify_all();
}

size_t Connections::live() const {
  std::lock_guard lock(mu_);
  return entries_.size() - closed_;
}

size_t Connections::closeForRoom(size_t count) {
  std::lock_guard lock(mu_);
  std::vector<Entry*> candidates;
  for (auto& [id, e] : entries_)
    if (!e.closed && e.state != ConnectionState::InProgress) candidates.push_back(&e);
  count = std::min(count, candidates.size());
  std::partial_sort(candidates.begin(), candidates.begin() + ptrdiff_t(count), candidates.end(),
                    [](const Entry* a, const Entry* b) { return a->since < b->since; });
  // Under the lock: the socket cannot be closed by its thread meanwhile (remove comes first).
  for (size_t i = 0; i < count; ++i) {
    shutdownSocket(candidates[i]->socket);
    candidates[i]->closed = true;
  }
  closed_ += count;
  return count;
}

void Connections::waitForRemoval(std::chrono::milliseconds most) {
  std::unique_lock lock(mu_);
  const size_t before = entries_.size();
  removed_.wait_for(lock, most, [&] { return entries_.size() < before; });
}

}  // namespace fd

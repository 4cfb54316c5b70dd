#include "server/connections.h"

#include <algorithm>
#include <vector>

namespace fd {

Connections::Id Connections::add(std::function<void()> close) {
  std::lock_guard lock(mu_);
  const Id id = next_++;
  entries_.emplace(id, Entry{std::move(close), ConnectionState::BetweenRequests, ++clock_, false});
  return id;
}

void Connections::mark(Id id, ConnectionState state) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  it->second.state = state;
  it->second.since = ++clock_;
}

void Connections::remove(Id id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  if (it->second.closed) --closed_;
  entries_.erase(it);
}

size_t Connections::live() const {
  std::lock_guard lock(mu_);
  return entries_.size() - closed_;
}

size_t Connections::closeForRoom(size_t count) {
  std::vector<std::function<void()>> closing;
  {
    std::lock_guard lock(mu_);
    std::vector<Entry*> candidates;
    for (auto& [id, e] : entries_)
      if (!e.closed && e.state != ConnectionState::InProgress) candidates.push_back(&e);
    count = std::min(count, candidates.size());
    std::partial_sort(candidates.begin(), candidates.begin() + ptrdiff_t(count), candidates.end(),
                      [](const Entry* a, const Entry* b) { return a->since < b->since; });
    for (size_t i = 0; i < count; ++i) {
      candidates[i]->closed = true;
      closing.push_back(candidates[i]->close);
    }
    closed_ += count;
  }
  // Closed outside the lock: a connection let go removes itself. The caller's thread owns
  // these sockets, so none can change hands meanwhile.
  for (const auto& close : closing) close();
  return count;
}

}  // namespace fd

/*
 * Keeps a registry, under one mutex, of each connection's close and quiet callbacks, its state and
 * its last activity, stamped both on a counter and on the steady clock. closeForRoom picks settled
 * connections that are not in a request, oldest first, and marks them closed before closing them;
 * live() leaves out those marked until remove() drops them.
 */
#include "server/connections.h"

#include <algorithm>
#include <vector>

namespace fd {

Connections::Id Connections::add(std::function<void()> close, std::function<bool()> quiet) {
  std::lock_guard lock(mu_);
  // Ids and clock stamps only grow, so the since values are distinct and order entries by last
  // activity.
  const Id id = next_++;
  entries_.emplace(id, Entry{std::move(close), std::move(quiet), ConnectionState::BetweenRequests, ++clock_,
                             Clock::now(), false});
  return id;
}

void Connections::mark(Id id, ConnectionState state) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  it->second.state = state;
  it->second.since = ++clock_;
  it->second.at = Clock::now();
}

void Connections::remove(Id id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  // Keeps closed_ equal to the number of entries marked closed, so live() stays right.
  if (it->second.closed) --closed_;
  entries_.erase(it);
}

size_t Connections::live() const {
  std::lock_guard lock(mu_);
  return entries_.size() - closed_;
}

Connections::Room Connections::closeForRoom(size_t count) {
  struct Candidate {
    Id id;
    uint64_t since;
    std::function<void()> close;
    std::function<bool()> quiet;
  };
  std::vector<Candidate> candidates;
  Room room;
  {
    std::lock_guard lock(mu_);
    const Clock::time_point settled = Clock::now() - kSettle;
    for (const auto& [id, e] : entries_) {
      // Connections in progress and ones already closed are never candidates; the callbacks are
      // copied so they can be called without the lock.
      if (e.closed || e.state == ConnectionState::InProgress) continue;
      if (e.at <= settled)
        candidates.push_back({id, e.since, e.close, e.quiet});
      else
        room.settling = true;
    }
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.since < b.since; });
  // Looked at and closed outside the lock: a connection let go removes itself. The caller's
  // thread owns these sockets, so none can change hands or state meanwhile.
  size_t& closed = room.closed;
  for (const auto& c : candidates) {
    // With a count of 0 nothing is closed.
    if (closed == count) break;
    if (!c.quiet()) continue;  // its request is arriving
    {
      std::lock_guard lock(mu_);
      auto it = entries_.find(c.id);
      // Checked again under the lock, since the connection may have been removed after the
      // candidates were taken.
      if (it == entries_.end()) continue;
      it->second.closed = true;
      ++closed_;
    }
    c.close();
    ++closed;
  }
  return room;
}

}  // namespace fd

#pragma once
// The live connections and what each one is doing. When the connections reach their cap,
// or accepting fails for lack of descriptors, the ones whose loss costs their client only a
// reconnect are closed: those between requests or holding an incomplete header, the least
// recently active first. A connection with a request in progress is never closed for this,
// and nothing is closed for time alone: a slow client that keeps sending is served.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace fd {

// Each connection holds a descriptor and some memory, and each request in progress a
// thread: 512 cost little on either platform and are far more than the page ever opens (a
// browser keeps six per server).
inline constexpr size_t kMaxConnections = 512;

enum class ConnectionState { BetweenRequests, HeaderIncomplete, InProgress };

class Connections {
 public:
  using Id = uint64_t;

  // Registers a connection, between requests; `close` shuts its socket down and closes it.
  Id add(std::function<void()> close);
  // Marks its state, and it as active now.
  void mark(Id id, ConnectionState state);
  // Unregisters it.
  void remove(Id id);

  // The connections not yet closed for room.
  size_t live() const;
  // Closes up to `count` of the connections that may be closed, least recently active
  // first; returns how many. Called on the thread that owns the sockets of idle connections.
  size_t closeForRoom(size_t count);

 private:
  struct Entry {
    std::function<void()> close;
    ConnectionState state;
    uint64_t since;  // when it last changed state, on the registry's own clock
    bool closed;     // closed for room, not yet removed
  };
  mutable std::mutex mu_;
  std::unordered_map<Id, Entry> entries_;
  Id next_ = 1;
  uint64_t clock_ = 0;
  size_t closed_ = 0;
};

}  // namespace fd

#pragma once
// The live connections and what each one is doing. When the connections reach their cap,
// or accepting fails for lack of descriptors, the ones whose loss costs their client only a
// reconnect are closed: those between requests or holding an incomplete header, the least
// recently active first. A connection is never closed for this while a request of it is in
// progress (its header read: from then on it belongs to its request), while bytes it was
// sent wait to be read, or in the moment after it came or was answered, when its next
// request may be on its way. Nothing is closed for time alone: a slow client that keeps
// sending is served.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace fd {

// Each connection holds a descriptor and some memory, and each request being answered a
// thread: 512 cost little on either platform and are far more than the page ever opens (a
// browser keeps six per server).
inline constexpr size_t kMaxConnections = 512;

// How long a connection that has just come, or just been answered, is left to send its
// request before it may count as idle.
inline constexpr std::chrono::milliseconds kSettle{200};

enum class ConnectionState { BetweenRequests, HeaderIncomplete, InProgress };

class Connections {
 public:
  using Id = uint64_t;

  // Registers a connection, between requests: `close` shuts its socket down and closes it;
  // `quiet` tells that nothing sent to it waits to be read.
  Id add(std::function<void()> close, std::function<bool()> quiet);
  // Marks its state, and it as active now.
  void mark(Id id, ConnectionState state);
  // Unregisters it.
  void remove(Id id);

  // The connections not yet closed for room.
  size_t live() const;
  struct Room {
    size_t closed = 0;
    bool settling = false;  // some were passed over only for having just come or been answered
  };
  // Closes up to `count` of the connections that may be closed, least recently active
  // first. Called on the thread that owns the sockets of idle connections.
  Room closeForRoom(size_t count);

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    std::function<void()> close;
    std::function<bool()> quiet;
    ConnectionState state;
    uint64_t since;      // when it last changed state, on the registry's own clock
    Clock::time_point at;  // the same on the steady clock
    bool closed;         // closed for room, not yet removed
  };
  mutable std::mutex mu_;
  std::unordered_map<Id, Entry> entries_;
  Id next_ = 1;
  uint64_t clock_ = 0;
  size_t closed_ = 0;
};

}  // namespace fd

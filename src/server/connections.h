#pragma once
// The live connections and what each one is doing. When the connections reach their cap,
// or accepting fails for lack of descriptors, the ones whose loss costs their client only a
// reconnect are closed: those between requests or holding an incomplete header, the least
// recently active first. A connection with a request in progress is never closed for this,
// and nothing is closed for time alone: a slow client that keeps sending is served.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace fd {

// Each connection holds a thread and a descriptor: 512 of them cost little on either
// platform and are far more than the page ever opens (a browser keeps six per server).
inline constexpr size_t kMaxConnections = 512;

enum class ConnectionState { BetweenRequests, HeaderIncomplete, InProgress };

class Connections {
 public:
  using Id = uint64_t;

  // Registers a connection by its native socket, between requests.
  Id add(std::uintptr_t nativeSocket);
  // Marks it between requests or holding part of a header, and active now.
  void idle(Id id, ConnectionState state);
  // Marks a request in progress; false when the connection was closed meanwhile.
  bool beginRequest(Id id);
  // Unregisters it; called before its socket is closed, so that a socket closed for room
  // is always still this connection's.
  void remove(Id id);

  // The connections not yet closed for room.
  size_t live() const;
  // Shuts down up to `count` of the connections that may be closed, least recently active
  // first; returns how many.
  size_t closeForRoom(size_t count);
  // Waits until some connection is removed, or for `most` at the longest.
  void waitForRemoval(std::chrono::milliseconds most);

 private:
  struct Entry {
    std::uintptr_t socket;
    ConnectionState state;
    uint64_t since;  // when it last became idle, on the registry's own clock
    bool closed;     // shut down for room; its thread has not removed it yet
  };
  mutable std::mutex mu_;
  std::condition_variable removed_;
  std::unordered_map<Id, Entry> entries_;
  Id next_ = 1;
  uint64_t clock_ = 0;
  size_t closed_ = 0;
};

}  // namespace fd

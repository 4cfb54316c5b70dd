#pragma once
// The loopback HTTP/1.1 server. One event thread accepts connections and reads each request
// as it arrives (its header, the guard's verdict, its body); a connection waiting for its
// next request, or sending a body slowly, costs no thread. Each request read whole is
// answered on a worker thread of its own, with blocking writes (the folder dialog, the
// thumbnail slots and the deletion block their request by design); when the system gives no
// thread, the request waits for one. The event thread never runs a request. No time-outs, no
// compression, no ranges of its own: what a reply says is what its handler wrote.
//
// What one request can cost is bounded whatever its framing: no line of it (the header, a
// chunk's size line, a trailer) outgrows the 64 KiB read buffer, and all its framing
// together may take 64 KiB and a few bytes a chunk (431 past either). Bodies of routes that
// ignore theirs are read and dropped; the others share a budget (body_budget.h). When the
// connections reach their cap or the descriptors run out, idle ones are closed
// (connections.h).
#include <cstddef>
#include <cstdint>
#include <memory>

namespace fd {

class Router;

inline constexpr int kPreferredPort = 47821;

// Limits of one request: a larger header gets 431, a larger body 413.
inline constexpr size_t kHeaderLimit = 64 * 1024;
inline constexpr uint64_t kBodyLimit = 64ull << 20;

class Listener {
 public:
  // Listens on 127.0.0.1 at the preferred port, else at a port the system chooses (also
  // when preferredPort is 0). ok() is false when neither address can be opened.
  explicit Listener(int preferredPort);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool ok() const;
  int port() const;

  // Accepts connections until the listener fails for good, handing each request to the
  // router: the guard sees its header before any body byte is read.
  void serve(const Router& router);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace fd

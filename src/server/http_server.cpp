// The server's event thread: it accepts connections and reads the header of each request as
// it arrives, for all connections at once, so that a connection waiting for its next request
// costs no thread. A request whose header is in goes to a worker thread (http_exchange.cpp),
// which answers it with blocking reads and writes and then hands the connection back.
#include "server/http_server.h"

#include <chrono>
#include <functional>
#include <limits>
#include <memory>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/net.h"
#include "server/connections.h"
#include "server/http_connection.h"
#include "server/workers.h"

namespace fd {

namespace {

// Accepting failed for want of a descriptor (or, on Windows, of socket buffers).
bool outOfDescriptors(const error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

bool transient(const error_code& ec) {
  return ec == net::error::connection_aborted || outOfDescriptors(ec) || ec == net::error::no_memory ||
         ec == net::error::interrupted || ec == net::error::try_again || ec == net::error::would_block;
}

// How many connections to close at once when descriptors ran out.
constexpr size_t kRoomBatch = 8;
// The first read of a request: most fit.
constexpr size_t kFirstRead = 4096;

// A request's work on a worker: true when the connection carries on.
using Work = std::function<bool(ClientConnection&, bool mayKeepAlive)>;

}  // namespace

struct Listener::State {
  net::io_context io;
  tcp::acceptor acceptor{io};
  net::steady_timer retry{io};
  int port = -1;
  const Router* router = nullptr;
  Connections connections;
  Workers workers;

  bool open(int port) {
    error_code ec;
    if (acceptor.is_open()) acceptor.close(ec);
    acceptor.open(tcp::v4(), ec);
    if (ec) return false;
    setListenSocketOptions(std::uintptr_t(acceptor.native_handle()));
    acceptor.bind({net::ip::make_address_v4("127.0.0.1"), uint16_t(port)}, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return false;
    this->port = acceptor.local_endpoint(ec).port();
    return !ec;
  }

  // Everything below runs on the event thread, which owns every connection that is not
  // with a worker.

  void accept() {
    acceptor.async_accept([this](error_code ec, tcp::socket sock) { accepted(ec, std::move(sock)); });
  }

  void accepted(const error_code& ec, tcp::socket sock) {
    if (ec) {
      if (!transient(ec)) return io.stop();  // the listener failed for good: serving ends
      // Out of descriptors: the ones closed for room are free at once.
      if (outOfDescriptors(ec) && connections.closeForRoom(kRoomBatch) > 0) return accept();
      retry.expires_after(std::chrono::milliseconds(20));
      retry.async_wait([this](const error_code&) { accept(); });
      return;
    }
    if (const size_t live = connections.live(); live >= kMaxConnections)
      connections.closeForRoom(live - kMaxConnections + 1);
    auto c = std::make_shared<ClientConnection>(std::move(sock), connections);
    error_code ignored;
    c->sock.set_option(tcp::no_delay(true), ignored);  // small replies go out at once
    c->id = connections.add([weak = std::weak_ptr<ClientConnection>(c)] {
      if (auto c = weak.lock()) {
        error_code ignored;
        c->sock.shutdown(tcp::socket::shutdown_both, ignored);
        c->sock.close(ignored);  // its pending read ends, and the connection with it
      }
    });
    awaitRequest(std::move(c));
    accept();
  }

  // Between requests, until the first bytes of the next one.
  void awaitRequest(std::shared_ptr<ClientConnection> c) {
    connections.mark(c->id, ConnectionState::BetweenRequests);
    if (c->buf.size() > 0) return readHeader(std::move(c));  // sent along with the last one
    auto space = c->buf.prepare(kFirstRead);
    c->sock.async_read_some(space, [this, c](const error_code& ec, size_t n) {
      if (ec) return;  // gone, or closed for room: the connection ends with its last holder
      c->buf.commit(n);
      readHeader(c);
    });
  }

  void readHeader(std::shared_ptr<ClientConnection> c) {
    connections.mark(c->id, ConnectionState::HeaderIncomplete);
    HeadParser& head = c->head.emplace();
    head.header_limit(uint32_t(kHeaderLimit));
    // The body limit applies once the guard has passed the request. (Not boost::none: this
    // Beast compares a length against "no limit" as if it were below every number.)
    head.body_limit(std::numeric_limits<uint64_t>::max());
    http::async_read_header(c->sock, c->buf, head, [this, c](const error_code& ec, size_t n) {
      c->headerBytes = n;
      const ReadEnd end = readEnd(ec);
      if (end == ReadEnd::Gone) return;
      if (end != ReadEnd::Done)
        return dispatch(c, [end](ClientConnection& c, bool) { return refuseUnread(c.sock, end), false; });
      connections.mark(c->id, ConnectionState::InProgress);
      dispatch(c, [this](ClientConnection& c, bool mayKeepAlive) { return answerRequest(c, *router, mayKeepAlive); });
    });
  }

  // Hands the connection to a worker, and takes it back when it carries on. Whatever goes
  // wrong in the work ends this connection only.
  void dispatch(std::shared_ptr<ClientConnection> c, Work work) {
    auto run = [](ClientConnection& c, const Work& work, bool mayKeepAlive) {
      try {
        return work(c, mayKeepAlive);
      } catch (const std::exception&) {
        return false;
      }
    };
    const bool handed = workers.run([this, c, work, run] {
      if (run(*c, work, true)) net::post(io, [this, c] { awaitRequest(c); });
    });  // else the connection ends with the task, its last holder
    // No thread to be had: answer here, once, rather than drop it.
    if (!handed) run(*c, work, false);
  }
};

Listener::Listener(int preferredPort) : state_(std::make_unique<State>()) {
  if (preferredPort > 0 && state_->open(preferredPort)) return;
  if (!state_->open(0)) state_->port = -1;
}

Listener::~Listener() = default;
bool Listener::ok() const { return state_->port > 0; }
int Listener::port() const { return state_->port; }

void Listener::serve(const Router& router) {
  state_->router = &router;
  state_->accept();
  for (;;) {
    try {
      state_->io.run();
      return;
    } catch (const std::exception&) {
      // One connection's trouble (memory, a library's own limit): serving goes on.
    }
  }
}

}  // namespace fd

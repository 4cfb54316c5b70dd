// The server's event thread: it accepts connections and reads each request as it arrives
// (its header, the guard's verdict, its body), for all connections at once, so that neither
// a connection waiting for its next request nor a slow body costs a thread. A request read
// whole goes to a worker thread (http_exchange.cpp), which answers it with blocking writes
// and then hands the connection back.
#include "server/http_server.h"

#include <chrono>
#include <functional>
#include <limits>
#include <memory>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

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
// How often the system is asked again for a thread while requests wait for one.
constexpr auto kThreadRetry = std::chrono::milliseconds(20);

}  // namespace

struct Listener::State {
  net::io_context io;
  tcp::acceptor acceptor{io};
  net::steady_timer retry{io};
  net::steady_timer threadRetry{io};
  bool threadRetryArmed = false;
  net::steady_timer capRetry{io};
  bool capRetryArmed = false;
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

  // Everything below runs on the event thread, which owns every connection whose request is
  // not with a worker. Nothing here waits: a connection that cannot go on now is taken up
  // again when what it needs comes (bytes, room for its body, a thread).

  void accept() {
    acceptor.async_accept([this](error_code ec, tcp::socket sock) { accepted(ec, std::move(sock)); });
  }

  void accepted(const error_code& ec, tcp::socket sock) {
    if (ec) {
      if (!transient(ec)) return io.stop();  // the listener failed for good: serving ends
      // Out of descriptors: the ones closed for room are free at once.
      if (outOfDescriptors(ec) && connections.closeForRoom(kRoomBatch).closed > 0) return accept();
      retry.expires_after(std::chrono::milliseconds(20));
      retry.async_wait([this](const error_code&) { accept(); });
      return;
    }
    keepUnderCap(1);
    auto c = std::make_shared<ClientConnection>(std::move(sock), connections);
    error_code ignored;
    c->sock.set_option(tcp::no_delay(true), ignored);  // small replies go out at once
    const std::weak_ptr<ClientConnection> weak = c;
    c->id = connections.add(
        [weak] {
          if (auto c = weak.lock()) {
            error_code ignored;
            c->sock.shutdown(tcp::socket::shutdown_both, ignored);
            c->sock.close(ignored);  // its pending read ends, and the connection with it
          }
        },
        [weak] {
          error_code ec;
          auto c = weak.lock();
          return !c || (c->sock.available(ec) == 0 && !ec);
        });
    awaitRequest(std::move(c));
    accept();
  }

  // Closes idle connections until `coming` more fit under the cap. Those that have just come
  // may not be closed yet: they are looked at again once they have had their moment.
  void keepUnderCap(size_t coming) {
    const size_t live = connections.live();
    if (live + coming <= kMaxConnections) return;
    const Connections::Room room = connections.closeForRoom(live + coming - kMaxConnections);
    if (room.closed < live + coming - kMaxConnections && room.settling && !capRetryArmed) {
      capRetryArmed = true;
      capRetry.expires_after(kSettle);
      capRetry.async_wait([this](const error_code&) {
        capRetryArmed = false;
        keepUnderCap(0);
      });
    }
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
      // From here the connection is its request's, refused or not: never closed for room.
      connections.mark(c->id, ConnectionState::InProgress);
      if (end != ReadEnd::Done) return refuse(c, end);
      const Exchange& x = beginExchange(*c, *router);
      if (x.refusal != ReadEnd::Done || !x.route || c->head->is_done()) return dispatch(c);
      beginBody(*c);
      readBody(c);
    });
  }

  // As much of the body as has come; then more, or room for it, or a worker once it is whole.
  void readBody(std::shared_ptr<ClientConnection> c) {
    ReadEnd failure = ReadEnd::Done;
    auto retry = [this, c] { net::post(io, [this, c] { readBody(c); }); };
    switch (feedBody(*c, failure, retry)) {
      case BodyStep::Done: return dispatch(c);
      case BodyStep::Failed: return failure == ReadEnd::Gone ? void() : refuse(c, failure);
      case BodyStep::NeedRoom: return;  // taken up again by `retry`
      case BodyStep::NeedBytes: break;
    }
    if (c->x->continueOwed) {  // the body has room: the client may send it
      c->x->continueOwed = false;
      const std::string_view go = c->x->version >= 11 ? "HTTP/1.1 100 Continue\r\n\r\n" : "HTTP/1.0 100 Continue\r\n\r\n";
      return net::async_write(c->sock, net::buffer(go), [this, c](const error_code& ec, size_t) {
        if (!ec) readMore(c);
      });
    }
    readMore(c);
  }

  void readMore(std::shared_ptr<ClientConnection> c) {
    c->sock.async_read_some(c->buf.prepare(c->buf.max_size() - c->buf.size()),
                            [this, c](const error_code& ec, size_t n) {
                              if (ec) {
                                const ReadEnd end = ec == net::error::eof ? ReadEnd::Gone : readEnd(ec);
                                return end == ReadEnd::Gone ? void() : refuse(c, end);
                              }
                              c->buf.commit(n);
                              readBody(c);
                            });
  }

  // A request that could not be read: a worker answers 400, 413 or 431 and ends it.
  void refuse(std::shared_ptr<ClientConnection> c, ReadEnd why) {
    c->x.emplace().refusal = why;
    dispatch(std::move(c));
  }

  // Hands the request to a worker, and takes the connection back when it carries on.
  // Whatever goes wrong in the work ends this connection only. When the system gives no
  // thread, the request waits for one, and this thread goes on with the others.
  void dispatch(std::shared_ptr<ClientConnection> c) {
    const bool started = workers.run([this, c] {
      bool carriesOn = false;
      try {
        carriesOn = answerExchange(*c);
      } catch (const std::exception&) {
      }
      c->x.reset();  // its body and the room it held go before the connection is handed back
      if (carriesOn) net::post(io, [this, c] { awaitRequest(c); });
    });  // else the connection ends with the task, its last holder
    if (!started) awaitThreads();
  }

  void awaitThreads() {
    if (threadRetryArmed) return;
    threadRetryArmed = true;
    threadRetry.expires_after(kThreadRetry);
    threadRetry.async_wait([this](const error_code&) {
      threadRetryArmed = false;
      if (!workers.retry()) awaitThreads();
    });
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

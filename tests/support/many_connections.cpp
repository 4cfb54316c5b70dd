#include "support/many_connections.h"

#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace fdtest {

namespace net = boost::asio;
using tcp = net::ip::tcp;

struct ManyConnections::State {
  net::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> socks;
  bool connected = true;
};

ManyConnections::ManyConnections(int port, int count, int receiveBuffer) : s_(std::make_unique<State>()) {
  for (int i = 0; i < count && s_->connected; ++i) {
    auto s = std::make_unique<tcp::socket>(s_->io);
    boost::system::error_code ec;
    if (receiveBuffer > 0) {  // set before connecting, so that the window never grows past it
      s->open(tcp::v4(), ec);
      s->set_option(net::socket_base::receive_buffer_size(receiveBuffer), ec);
    }
    s->connect({net::ip::make_address_v4("127.0.0.1"), uint16_t(port)}, ec);
    s_->connected = !ec;
    s_->socks.push_back(std::move(s));
  }
}

ManyConnections::~ManyConnections() = default;

bool ManyConnections::connected() const { return s_->connected; }

bool ManyConnections::sendEach(const std::string& bytes) {
  for (auto& s : s_->socks) {
    boost::system::error_code ec;
    net::write(*s, net::buffer(bytes), ec);
    if (ec) return false;
  }
  return true;
}

size_t ManyConnections::endedByServer() {
  size_t ended = 0;
  for (auto& s : s_->socks) {
    boost::system::error_code ec;
    s->non_blocking(true, ec);
    char c;
    // A one-byte non-blocking peek leaves any data in place: would_block or try_again means open
    // and quiet, other errors and end of stream count as ended, and waiting data counts as not
    // ended.
    s->receive(net::buffer(&c, 1), tcp::socket::message_peek, ec);
    if (ec && ec != net::error::would_block && ec != net::error::try_again) ++ended;
  }
  return ended;
}

size_t ManyConnections::answered() {
  size_t n = 0;
  for (auto& s : s_->socks) {
    boost::system::error_code ec;
    n += s->available(ec) > 0 && !ec;
  }
  return n;
}

}  // namespace fdtest

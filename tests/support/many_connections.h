#pragma once
// Many connections on one I/O context, as a hostile local program opens them to lock the page
// out, or as requests stalled part way: hundreds cost the test program a descriptor each, and
// no more. Each sends what it is told and never reads.
#include <memory>
#include <string>

namespace fdtest {

class ManyConnections {
 public:
  // With `receiveBuffer`, each takes in no more than about that many bytes before the
  // server's writes to it stall.
  ManyConnections(int port, int count, int receiveBuffer = 0);
  ~ManyConnections();
  ManyConnections(const ManyConnections&) = delete;
  ManyConnections& operator=(const ManyConnections&) = delete;

  // Whether every connection was made.
  bool connected() const;
  // Sends the same bytes on each; false when a send failed.
  bool sendEach(const std::string& bytes);
  // How many the server has ended (it sent nothing, so an end is all there is to read).
  size_t endedByServer();
  // How many have bytes from the server waiting to be read.
  size_t answered();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace fdtest

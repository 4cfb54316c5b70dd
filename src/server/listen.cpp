#include "server/listen.h"

#include <thread>

#include <httplib.h>

#include "platform/net.h"

namespace fd {

int bindLoopback(httplib::Server& srv, int preferredPort) {
  srv.set_socket_options(setListenSocketOptions);
  if (preferredPort > 0 && srv.bind_to_port("127.0.0.1", preferredPort)) return preferredPort;
  int port = srv.bind_to_any_port("127.0.0.1");
  return port > 0 ? port : -1;
}

namespace {
class TaskPerRequest : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    try {
      std::thread(fn).detach();
    } catch (...) {
      fn();  // no thread to be had: serve it on the accepting thread rather than drop it
    }
  }
  void shutdown() override {}
};
}  // namespace

void runEachRequestOnItsOwnTask(httplib::Server& srv) {
  srv.new_task_queue = [] { return new TaskPerRequest; };
}

}  // namespace fd

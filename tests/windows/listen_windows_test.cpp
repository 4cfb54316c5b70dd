// The listener refuses a port that another socket holds, so the fallback to a free port
// works on Windows too.
#include <httplib.h>

#include <gtest/gtest.h>

#include "server/listen.h"

TEST(WindowsListen, TakenPortFallsBackToAFreeOne) {
  httplib::Server holder;
  const int taken = holder.bind_to_any_port("127.0.0.1");
  ASSERT_GT(taken, 0);

  httplib::Server srv;
  const int port = fd::bindLoopback(srv, taken);
  EXPECT_GT(port, 0);
  EXPECT_NE(port, taken);

  // And the port we hold is refused to the next one in turn.
  httplib::Server late;
  const int other = fd::bindLoopback(late, port);
  EXPECT_GT(other, 0);
  EXPECT_NE(other, port);
}

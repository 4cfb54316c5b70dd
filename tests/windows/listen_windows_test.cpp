// The listener refuses a port that another socket holds, so the fallback to a free port
// works on Windows too.
#include <gtest/gtest.h>

#include "server/http_server.h"

TEST(WindowsListen, TakenPortFallsBackToAFreeOne) {
  fd::Listener holder(0);
  ASSERT_TRUE(holder.ok());
  const int taken = holder.port();

  fd::Listener srv(taken);
  ASSERT_TRUE(srv.ok());
  EXPECT_NE(srv.port(), taken);

  // And the port we hold is refused to the next one in turn.
  fd::Listener late(srv.port());
  ASSERT_TRUE(late.ok());
  EXPECT_NE(late.port(), srv.port());
}

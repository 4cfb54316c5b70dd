/*
 * Drives watchdogShouldExit through a table of cases. Each case gives whether a ping was seen, the
 * last ping and bye times, a fixed clock, the time since start, and the expected decision.
 * Together the cases pin each threshold at its exact value and one millisecond past it.
 */
#include <gtest/gtest.h>

#include "app/heartbeat.h"

using namespace fd;

TEST(Watchdog, Decisions) {
  // A fixed clock reading in ms; ping and bye are set as offsets below it, so only their distances
  // from now matter.
  const int64_t T = 1'700'000'000'000;
  struct Case {
    const char* what;
    bool seen;
    int64_t ping, bye, now, sinceStart;
    bool exits;
  } cases[] = {
      {"no ping yet, 120 s exactly", false, 0, 0, T, 120000, false},
      {"no ping yet, past 120 s", false, 0, 0, T, 120001, true},
      {"bye without any ping is ignored", false, 0, T - 60000, T, 1000, false},
      {"alive", true, T - 1000, 0, T, 999999, false},
      {"bye 6000 ms ago exactly", true, T - 7000, T - 6000, T, 0, false},
      {"bye 6001 ms ago", true, T - 7000, T - 6001, T, 0, true},
      {"ping after bye (reload)", true, T - 100, T - 9000, T, 0, false},
      {"ping and bye in the same ms", true, T - 9000, T - 9000, T, 0, false},
      {"silent 600000 ms exactly", true, T - 600000, 0, T, 0, false},
      {"silent 600001 ms", true, T - 600001, 0, T, 0, true},
      {"old bye before latest ping, silent too long", true, T - 700000, T - 800000, T, 0, true},
  };
  for (const auto& c : cases) {
    // The clock goes in as a callable, so each case fixes now at c.now.
    auto now = [&] { return c.now; };
    EXPECT_EQ(watchdogShouldExit(c.seen, c.ping, c.bye, now, c.sinceStart), c.exits) << c.what;
  }
}

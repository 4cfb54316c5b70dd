#pragma once
// The page's heartbeat and the watchdog that ends the process once the page is gone.
#include <atomic>
#include <cstdint>
#include <functional>

namespace fd {

extern std::atomic<int64_t> lastPingMs;  // wall clock of the latest ping, 0 until the first
extern std::atomic<int64_t> byeAtMs;     // wall clock of the latest bye, 0 until the first
extern std::atomic<bool> pingSeen;       // set by the first ping, never cleared

int64_t wallClockMs();

// Ends the whole process at once: no clean-up, every task stops with it.
[[noreturn]] void exitNow(int code);

inline constexpr int64_t kByeGraceMs = 6000;
inline constexpr int64_t kSilenceLimitMs = 600000;
inline constexpr int64_t kFirstPingLimitMs = 120000;

// One check of the watchdog. `now` reads the wall clock afresh for each test; every
// comparison is strict.
bool watchdogShouldExit(bool seen, int64_t lastPing, int64_t byeAt,
                        const std::function<int64_t()>& now, int64_t sinceStartMs);

// Checks every 3 s for the rest of the process's life.
void watchdog();

void recordPing();
void recordBye();
// Ends the process 200 ms from now, on a task of its own.
void scheduleQuit();

}  // namespace fd

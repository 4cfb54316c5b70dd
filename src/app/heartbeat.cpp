/*
 * Keeps the process alive only while the page keeps pinging. recordPing and recordBye stamp
 * wall-clock times into shared atomics, and watchdog, looping on its own thread, reads them every
 * three seconds and ends the process through exitNow. The decision itself sits in
 * watchdogShouldExit, which takes the clock as a function.
 */
#include "app/heartbeat.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace fd {

std::atomic<int64_t> lastPingMs{0};
std::atomic<int64_t> byeAtMs{0};
std::atomic<bool> pingSeen{false};

int64_t wallClockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void exitNow(int code) {
  // std::_Exit runs no destructors or exit handlers and flushes no streams, so buffered output
  // would be lost without this flush.
  std::fflush(stdout);
  std::_Exit(code);
}

bool watchdogShouldExit(bool seen, int64_t lastPing, int64_t byeAt,
                        const std::function<int64_t()>& now, int64_t sinceStartMs) {
  // Before any ping only the steady time since start counts: at 120001 ms the process ends.
  if (!seen) return sinceStartMs > kFirstPingLimitMs;
  // A bye with no ping since ends the process 6 s later; a ping after the bye (lastPing not below
  // byeAt) cancels it. For example, a bye at 1000 with no later ping exits once now passes 7000.
  if (byeAt > 0 && lastPing < byeAt && now() - byeAt > kByeGraceMs) return true;
  return now() - lastPing > kSilenceLimitMs;
}

void watchdog() {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const bool seen = pingSeen.load();
    const int64_t sinceStart = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
    // A ping stores lastPingMs before it sets pingSeen, so a seen flag never pairs with 0.
    const int64_t l = seen ? lastPingMs.load() : 0;
    const int64_t b = seen ? byeAtMs.load() : 0;
    if (watchdogShouldExit(seen, l, b, wallClockMs, sinceStart)) exitNow(0);
  }
}

void recordPing() {
  lastPingMs.store(wallClockMs());
  // The store order matters: watchdog reads lastPingMs only after it sees this flag.
  pingSeen.store(true);
}

void recordBye() { byeAtMs.store(wallClockMs()); }

void scheduleQuit() {
  // Detached so the caller returns at once while the process ends 200 ms later.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    exitNow(0);
  }).detach();
}

}  // namespace fd

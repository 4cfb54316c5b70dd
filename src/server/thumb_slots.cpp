#include "server/thumb_slots.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace fd {

namespace {

// How often a waiting request looks whether its client is still there.
constexpr auto kGoneCheck = std::chrono::milliseconds(100);

struct Waiter {
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
  bool granted = false;
  std::condition_variable wake;
};

std::mutex mu;
int inUse = 0, peak = 0;
std::vector<Waiter*> waiting;  // in the order they came

void taken() {
  ++inUse;
  peak = std::max(peak, inUse);
}

}  // namespace

std::unique_ptr<ThumbSlot> takeThumbSlot(const std::function<bool()>& clientGone) {
  auto gone = [&] { return clientGone && clientGone(); };
  if (gone()) return nullptr;
  std::unique_lock lock(mu);
  if (inUse < kThumbSlots && waiting.empty()) {
    taken();
    return std::unique_ptr<ThumbSlot>(new ThumbSlot);
  }
  Waiter me;
  waiting.push_back(&me);
  while (!me.granted) {
    me.wake.wait_for(lock, kGoneCheck);
    if (me.granted) break;
    lock.unlock();
    const bool left = gone();
    lock.lock();
    if (left && !me.granted) {
      std::erase(waiting, &me);
      return nullptr;
    }
  }
  return std::unique_ptr<ThumbSlot>(new ThumbSlot);  // counted by the one who handed it over
}

ThumbSlot::~ThumbSlot() {
  std::lock_guard lock(mu);
  --inUse;
  if (waiting.empty()) return;
  // The newest request goes first, unless the oldest has waited long enough.
  auto next = waiting.end() - 1;
  if (std::chrono::steady_clock::now() - waiting.front()->since >= kThumbPatience) next = waiting.begin();
  Waiter* w = *next;
  waiting.erase(next);
  w->granted = true;
  taken();
  w->wake.notify_one();
}

int thumbSlotsInUse() {
  std::lock_guard lock(mu);
  return inUse;
}

int thumbSlotsWaiting() {
  std::lock_guard lock(mu);
  return int(waiting.size());
}

int thumbSlotsPeak() {
  std::lock_guard lock(mu);
  return peak;
}

void resetThumbSlotsPeak() {
  std::lock_guard lock(mu);
  peak = inUse;
}

}  // namespace fd

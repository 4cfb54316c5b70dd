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

struct Slots {
  std::mutex mu;
  int inUse = 0, peak = 0;
  std::vector<Waiter*> waiting;  // in the order they came
};
// Never destroyed: requests may still be finishing on their threads as the process ends.
Slots& slots = *new Slots;

void taken() {
  ++slots.inUse;
  slots.peak = std::max(slots.peak, slots.inUse);
}

}  // namespace

std::unique_ptr<ThumbSlot> takeThumbSlot(const std::function<bool()>& clientGone) {
  auto gone = [&] { return clientGone && clientGone(); };
  if (gone()) return nullptr;
  std::unique_lock lock(slots.mu);
  if (slots.inUse < kThumbSlots && slots.waiting.empty()) {
    taken();
    return std::unique_ptr<ThumbSlot>(new ThumbSlot);
  }
  Waiter me;
  slots.waiting.push_back(&me);
  while (!me.granted) {
    me.wake.wait_for(lock, kGoneCheck);
    if (me.granted) break;
    lock.unlock();
    const bool left = gone();
    lock.lock();
    if (left && !me.granted) {
      std::erase(slots.waiting, &me);
      return nullptr;
    }
  }
  return std::unique_ptr<ThumbSlot>(new ThumbSlot);  // counted by the one who handed it over
}

ThumbSlot::~ThumbSlot() {
  std::lock_guard lock(slots.mu);
  --slots.inUse;
  if (slots.waiting.empty()) return;
  // The newest request goes first, unless the oldest has waited long enough.
  const bool oldestWaitedLong = std::chrono::steady_clock::now() - slots.waiting.front()->since >= kThumbPatience;
  const auto next = oldestWaitedLong ? slots.waiting.begin() : slots.waiting.end() - 1;
  Waiter* w = *next;
  slots.waiting.erase(next);
  w->granted = true;
  taken();
  w->wake.notify_one();
}

int thumbSlotsInUse() {
  std::lock_guard lock(slots.mu);
  return slots.inUse;
}

int thumbSlotsWaiting() {
  std::lock_guard lock(slots.mu);
  return int(slots.waiting.size());
}

int thumbSlotsPeak() {
  std::lock_guard lock(slots.mu);
  return slots.peak;
}

void resetThumbSlotsPeak() {
  std::lock_guard lock(slots.mu);
  slots.peak = slots.inUse;
}

}  // namespace fd

#include "server/thumb_slots.h"

#include <atomic>
#include <semaphore>

namespace fd {

namespace {
std::counting_semaphore<kThumbSlots> slots(kThumbSlots);
std::atomic<int> inUse{0};
std::atomic<int> peak{0};
}  // namespace

ThumbSlot::ThumbSlot() {
  slots.acquire();
  const int now = ++inUse;
  int p = peak.load();
  while (now > p && !peak.compare_exchange_weak(p, now)) {
  }
}

ThumbSlot::~ThumbSlot() {
  --inUse;
  slots.release();
}

int thumbSlotsInUse() { return inUse.load(); }
int thumbSlotsPeak() { return peak.load(); }
void resetThumbSlotsPeak() { peak = inUse.load(); }

}  // namespace fd

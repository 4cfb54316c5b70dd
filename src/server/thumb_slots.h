#pragma once
// At most four thumbnails are decoded at a time: that bounds the memory of full decodes.
// Requests wait for a slot newest first, since the newest is the picture the user is
// looking at; but one that has waited a second takes the next slot, the longest waiting
// first, so that a steady stream of new requests cannot hold an older one back for ever. A
// request whose client has gone leaves the queue.
#include <chrono>
#include <functional>
#include <memory>

namespace fd {

inline constexpr int kThumbSlots = 4;
// The wait after which a request goes before newer ones.
inline constexpr std::chrono::milliseconds kThumbPatience{1000};

// One slot, held from construction to destruction.
class ThumbSlot {
 public:
  ~ThumbSlot();
  ThumbSlot(const ThumbSlot&) = delete;
  ThumbSlot& operator=(const ThumbSlot&) = delete;

 private:
  ThumbSlot() = default;
  friend std::unique_ptr<ThumbSlot> takeThumbSlot(const std::function<bool()>& clientGone);
};

// Waits for a slot; null when the client has gone, before or while waiting.
std::unique_ptr<ThumbSlot> takeThumbSlot(const std::function<bool()>& clientGone = {});

// How many slots are held now, how many requests wait, and the most slots held at once
// since the last reset.
int thumbSlotsInUse();
int thumbSlotsWaiting();
int thumbSlotsPeak();
void resetThumbSlotsPeak();

}  // namespace fd

#pragma once
// At most four thumbnails are decoded at a time: that bounds the memory of full decodes.
namespace fd {

inline constexpr int kThumbSlots = 4;

// Holds one slot from construction to destruction, waiting while all are taken.
class ThumbSlot {
 public:
  ThumbSlot();
  ~ThumbSlot();
  ThumbSlot(const ThumbSlot&) = delete;
  ThumbSlot& operator=(const ThumbSlot&) = delete;
};

// How many slots are held now, and the most held at once since the last reset.
int thumbSlotsInUse();
int thumbSlotsPeak();
void resetThumbSlotsPeak();

}  // namespace fd

#include "image/codec.h"

namespace fd {

void Picture::reset(const Bounds& b, const std::vector<int64_t>& rows) {
  bounds = b;
  rowSlot_.assign(size_t(b.h), -1);
  int32_t slots = 0;
  for (int64_t y : rows) {
    if (y < b.minY || y >= b.minY + b.h) continue;
    int32_t& slot = rowSlot_[size_t(y - b.minY)];
    if (slot < 0) slot = slots++;
  }
  // resize keeps the capacity of earlier pictures, so a reused Picture touches no new memory.
  pix_.resize(size_t(slots) * size_t(b.w) * 4);
}

std::vector<int64_t> allRows(const Bounds& b) {
  std::vector<int64_t> rows(size_t(b.h > 0 ? b.h : 0));
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = b.minY + int64_t(i);
  return rows;
}

}  // namespace fd

#pragma once
// Joining identical and similar files into ranked groups, and publishing them.
#include <cstdint>
#include <vector>

#include "scan/records.h"

namespace fd {

// Groups of two or more items: identical by SHA-256, and with threshold > 0 similar by
// perceptual hash and shape. Members ranked best first, groups by waste, largest first,
// IDs by position.
std::vector<GroupRef> buildGroups(const std::vector<ItemRef>& items, int64_t threshold,
                                  int workers);

// Under the lock: the items and groups become the results, and the phase "Tamamlandı".
void publishResults(std::vector<ItemRef> items, std::vector<GroupRef> groups);

}  // namespace fd

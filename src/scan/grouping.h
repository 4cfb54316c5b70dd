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

// Bytes that removing every member but the best would free: a file held by several members
// (hard links) counts once, and not at all when the best member is one of its links; members
// under a folder the user keeps are never waste. `items`
// is the scan's item list, by ID.
int64_t wasteOf(const std::vector<GItem>& members, const std::vector<ItemRef>& items);

// Under the lock: the items and groups become the results, and the phase "Tamamlandı".
void publishResults(std::vector<ItemRef> items, std::vector<GroupRef> groups);

}  // namespace fd

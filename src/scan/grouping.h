#pragma once
// Joining identical and similar files into ranked groups, and publishing them.
#include <cstdint>
#include <vector>

#include "scan/choices.h"
#include "scan/pair_search.h"
#include "scan/records.h"

namespace fd {

// Groups of two or more items: identical by SHA-256, and with threshold > 0 similar by
// perceptual hash and shape. Members ranked best first, groups by waste, largest first (equal
// waste in the order of the groups' first items), IDs by position. The similar pairs that
// `memory` holds are taken from there, and those of this scan kept in it. `progress` follows
// the search for similar pairs. With `turns`, pictures also match their turned and mirrored
// copies (items' Turned), and each member found so carries its turn against the first member.
std::vector<GroupRef> buildGroups(const std::vector<ItemRef>& items, int64_t threshold, int workers,
                                  PairMemory* memory = nullptr, const SearchProgress& progress = {},
                                  bool turns = false);

// Bytes that removing every member but the best would free: a file held by several members
// (hard links) counts once, and not at all when the best member is one of its links; members
// under a folder the user keeps are never waste. `items`
// is the scan's item list, by ID.
int64_t wasteOf(const std::vector<GItem>& members, const std::vector<ItemRef>& items);

// Whether these members still make a group: two or more, not all of them under folders the
// user keeps (nothing in such a group may move).
bool makesAGroup(const std::vector<GItem>& members);

// Under the lock: the items and groups become the results, made with `choices`, and the phase
// "Tamamlandı".
void publishResults(std::vector<ItemRef> items, std::vector<GroupRef> groups, const ScanChoices& choices = {});

}  // namespace fd

#pragma once
// Looking up a found file by the id the page sends.
#include <optional>
#include <string_view>

#include "scan/records.h"

namespace fd {

// Strict signed decimal: an optional sign and one or more digits within 64 bits, nothing else.
std::optional<int64_t> parseId(std::string_view text);

// The Item of the last scan that the id names, when it is a member of some group; the
// reference stays valid after a new scan has emptied the lists.
ItemRef getItem(std::string_view idText);

// Under stateMu: whether the id names a member of some group, found without a walk through
// the groups (an index made again once after each change of the results).
bool isGrouped(int64_t id);

// Under stateMu: whether the results reply carries the results' number (a member's path is
// not valid UTF-8).
bool resultsCarryNumber();

}  // namespace fd

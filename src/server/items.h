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

}  // namespace fd

#pragma once
// Lenient reading of JSON request bodies: what does not decode is left at its zero value,
// and keys match without regard to letter case.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/json_out.h"

namespace fd {

// The body as a JSON value; an empty object when it is not JSON.
Json parseBody(const std::string& body);

// The value of the last key of an object that matches `key` in any letter case, or null.
const Json* findKey(const Json& obj, std::string_view key);

// An integer, or 0 when absent or not an integer within the signed 64-bit range.
int64_t intOr0(const Json* v);

// A list of texts, or empty when absent or not a list; entries that are not texts read as
// empty text.
std::vector<std::string> textList(const Json* v);

// A list of integers, or empty when absent or not a list; entries that are not integers
// are left out (a stray value must never turn into a valid id).
std::vector<int64_t> intList(const Json* v);

}  // namespace fd

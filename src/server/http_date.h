#pragma once
// HTTP dates: written in the preferred form, read in the three forms HTTP defines, with
// every field in range and the arithmetic done in 64-bit day counts, so that both builds
// give the same answer for any date.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fd {

// "Sun, 06 Nov 1994 08:49:37 GMT"; empty when the year is not one of four digits.
std::string httpDate(int64_t unixSeconds);

// Seconds since 1970 of an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), an RFC 850 date
// ("Sunday, 06-Nov-94 08:49:37 GMT"; years 69-99 are 19xx, 00-68 are 20xx) or an asctime
// date ("Sun Nov  6 08:49:37 1994"); nullopt for anything else, an impossible date or a
// second of 60 included.
std::optional<int64_t> parseHttpDate(std::string_view text);

}  // namespace fd

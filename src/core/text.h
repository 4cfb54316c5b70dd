#pragma once
// UTF-8 text.
#include <string_view>

namespace fd {

// The text without the Unicode white space at either end: the characters of the White_Space
// property (blank, tab, line breaks, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000). Bytes that are not well-formed UTF-8 count as text.
std::string_view trimWhiteSpace(std::string_view s);

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no surrogates,
// nothing above U+10FFFF. A file name may be any bytes on Linux; only these read as text.
bool isValidUtf8(std::string_view s);

}  // namespace fd

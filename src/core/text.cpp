/*
 * Trims Unicode white space from both ends of UTF-8 text and checks text for well-formed UTF-8.
 * Trimming decodes only the characters at the two ends through whiteSpaceAt, which knows one-,
 * two- and three-byte forms; from the end it tries the last one, two and three bytes in turn.
 */
#include "core/text.h"

#include <cstdint>

namespace fd {

namespace {

bool isWhiteSpace(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the white-space character that starts s, or 0. Every white-space character is
// below U+10000, so three bytes at most; overlong forms are no characters.
size_t whiteSpaceAt(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](size_t i) { return uint32_t(uint8_t(s[i])); };
  // An ASCII byte decides alone: tab through carriage return, or blank.
  if (b(0) < 0x80) return isWhiteSpace(b(0)) ? 1 : 0;
  const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  if ((b(0) & 0xE0) == 0xC0 && cont(1)) {
    const uint32_t c = (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    // The c >= 0x80 test rejects overlong forms: C2 85 is U+0085 and gives 2, while C0 A0, an
    // overlong blank, gives 0.
    return c >= 0x80 && isWhiteSpace(c) ? 2 : 0;
  }
  if ((b(0) & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    const uint32_t c = (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    // E3 80 80 decodes to U+3000 and gives 3.
    return c >= 0x800 && isWhiteSpace(c) ? 3 : 0;
  }
  return 0;
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view s) {
  for (size_t n; (n = whiteSpaceAt(s)) > 0;) s.remove_prefix(n);
  for (;;) {
    // The last character starts at most three bytes from the end.
    size_t n = 0;
    // Requiring the match length to equal len means a suffix that is not the start of a whole
    // character is never taken; a trailing E3 80 80 matches only at len 3.
    for (size_t len = 1; len <= 3 && len <= s.size() && n == 0; ++len)
      if (whiteSpaceAt(s.substr(s.size() - len)) == len) n = len;
    // Trimming stops at the first end character that is not white space or not well-formed.
    if (n == 0) return s;
    s.remove_suffix(n);
  }
}

bool isValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t b = uint8_t(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t c, min;
    if ((b & 0xE0) == 0xC0) len = 2, c = b & 0x1F, min = 0x80;
    else if ((b & 0xF0) == 0xE0) len = 3, c = b & 0x0F, min = 0x800;
    else if ((b & 0xF8) == 0xF0) len = 4, c = b & 0x07, min = 0x10000;
    else return false;
    // A sequence cut off by the end of the text fails.
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const uint8_t n = uint8_t(s[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      c = c << 6 | (n & 0x3F);
    }
    // Surrogates and values past U+10FFFF fail: ED A0 80 decodes to U+D800, and F4 90 80 80 to
    // 0x110000.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace fd

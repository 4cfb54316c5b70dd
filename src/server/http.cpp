/*
 * Helpers for the request and reply records: ASCII case-insensitive name comparison,
 * percent-decoding, header lookup by name, and query parameters read straight from the raw query
 * text on each call. Request and Reply share one linear header search, so a repeated name always
 * yields its first entry.
 */
#include "server/http.h"

namespace fd {

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only A-Z are folded, by adding 32 to reach the lower-case letter; every other byte,
    // including non-ASCII, must match exactly.
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // A '%' followed by fewer than two characters, or by non-hex digits, is kept as a literal '%',
    // so "%4" and "%zz" pass through unchanged.
    if (c == '%' && i + 2 < s.size()) {
      const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += char(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (plusIsSpace && c == '+') ? ' ' : c;
  }
  return out;
}

static const Header* findHeader(const Headers& hs, std::string_view name) {
  for (const auto& h : hs)
    if (sameName(h.name, name)) return &h;
  return nullptr;
}

bool Request::hasHeader(std::string_view name) const { return findHeader(headers, name); }

std::string Request::header(std::string_view name) const {
  const Header* h = findHeader(headers, name);
  return h ? h->value : std::string();
}

std::string Request::param(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const size_t eq = pair.find('=');
    // The name is decoded before it is compared, so "a%62=1" matches "ab". A pair with no '='
    // matches with an empty value, and the earliest match in the query wins.
    if (percentDecode(pair.substr(0, eq), true) != name) continue;
    return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
  }
  return {};
}

void Reply::setHeader(std::string_view name, std::string_view value) {
  // Every earlier entry of that name, in any case, is dropped, and the new one goes last, so the
  // header moves to the end of the list.
  std::erase_if(headers, [&](const Header& h) { return sameName(h.name, name); });
  headers.push_back({std::string(name), std::string(value)});
}

std::string Reply::header(std::string_view name) const {
  const Header* h = findHeader(headers, name);
  return h ? h->value : std::string();
}

}  // namespace fd

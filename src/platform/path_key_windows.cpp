#include "platform/path_key.h"

#include <windows.h>

#include "platform/utf16_windows.h"

namespace fd {

// Lower case of every letter, not only of ASCII ones (Ğ and ğ, Ö and ö name one file), by the
// locale-independent mapping, so the result does not depend on the user's language.
std::string pathKey(std::string_view path) {
  std::wstring w = toUtf16(path);
  if (w.empty()) return {};
  const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.c_str(), int(w.size()),
                              nullptr, 0, nullptr, nullptr, 0);
  if (n <= 0) return toUtf8(w);
  std::wstring lower(size_t(n), L'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.c_str(), int(w.size()), lower.data(), n,
                nullptr, nullptr, 0);
  return toUtf8(lower);
}

}  // namespace fd

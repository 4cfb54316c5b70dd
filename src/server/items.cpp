#include "server/items.h"

#include <charconv>
#include <mutex>

#include "scan/state.h"

namespace fd {

std::optional<int64_t> parseId(std::string_view text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const bool plus = !text.empty() && text[0] == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  if (plus && !digit(text[0])) return std::nullopt;  // "+-5", "+ 5"
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

ItemRef getItem(std::string_view idText) {
  const auto id = parseId(idText);
  std::lock_guard lock(stateMu);
  if (!id || *id < 0 || *id >= int64_t(allItems.size())) return nullptr;
  for (const auto& g : allGroups)
    for (const auto& m : g->Items)
      if (m.ID == *id) return allItems[size_t(*id)];
  return nullptr;
}

}  // namespace fd

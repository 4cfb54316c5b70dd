#include "server/body.h"

#include <limits>

#include "server/http.h"

namespace fd {

Json parseBody(const std::string& body) {
  Json v = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return Json::object();
  return v;
}

const Json* findKey(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const Json* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (sameName(it.key(), key)) found = &it.value();
  return found;
}

static bool asInt(const Json& v, int64_t& out) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<int64_t>();
    return true;
  }
  if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    out = int64_t(v.get<uint64_t>());
    return true;
  }
  return false;
}

int64_t intOr0(const Json* v) {
  int64_t n = 0;
  return v && asInt(*v, n) ? n : 0;
}

std::vector<std::string> textList(const Json* v) {
  std::vector<std::string> out;
  if (!v || !v->is_array()) return out;
  for (const auto& e : *v) out.push_back(e.is_string() ? e.get<std::string>() : std::string());
  return out;
}

std::vector<int64_t> intList(const Json* v) {
  std::vector<int64_t> out;
  if (!v || !v->is_array()) return out;
  for (const auto& e : *v) {
    int64_t n;
    if (asInt(e, n)) out.push_back(n);
  }
  return out;
}

}  // namespace fd

#include "server/body.h"

#include <limits>

#include "server/http.h"
#include "server/json_out.h"

namespace fd {

namespace {

// The body as a JSON value; an empty object when it is not JSON.
Json parseBody(const std::string& body) {
  Json v = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return Json::object();
  return v;
}

// The value of the last key of an object that matches `key` in any letter case, or null.
const Json* findKey(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const Json* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (sameName(it.key(), key)) found = &it.value();
  return found;
}

bool asInt(const Json& v, int64_t& out) {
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

}  // namespace

ScanRequest readScanRequest(const std::string& text) {
  const Json body = parseBody(text);
  ScanRequest r;
  if (const Json* roots = findKey(body, "roots"); roots && roots->is_array())
    for (const auto& e : *roots) r.Roots.push_back(e.is_string() ? e.get<std::string>() : std::string());
  r.Level = intOr0(findKey(body, "level"));
  r.MinKB = intOr0(findKey(body, "minKB"));
  return r;
}

DeleteRequest readDeleteRequest(const std::string& text) {
  const Json body = parseBody(text);
  DeleteRequest r;
  const Json* ids = findKey(body, "ids");
  const Json* paths = findKey(body, "paths");
  r.HasPaths = paths != nullptr;
  const size_t idCount = ids && ids->is_array() ? ids->size() : 0;
  r.PathsValid = paths && paths->is_array() && paths->size() == idCount;
  if (r.PathsValid)
    for (const auto& p : *paths) r.PathsValid = r.PathsValid && p.is_string();
  if (!ids || !ids->is_array()) return r;
  for (size_t i = 0; i < idCount; ++i) {
    int64_t n;
    if (!asInt((*ids)[i], n)) continue;
    r.IDs.push_back(n);
    if (r.PathsValid) r.Paths.push_back((*paths)[i].get<std::string>());
  }
  return r;
}

RevealRequest readRevealRequest(const std::string& text) {
  RevealRequest r;
  r.ID = intOr0(findKey(parseBody(text), "id"));
  return r;
}

}  // namespace fd

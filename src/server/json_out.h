#pragma once
// JSON replies: one compact document and a line feed, with the escapes the page relies on.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/http.h"

namespace fd {

struct Group;
struct GItem;

// Records keep their fields in declaration order.
using Json = nlohmann::ordered_json;

// An object built from a map: keys come out in ascending byte order, whatever the order
// they were given in.
Json mapObject(const std::map<std::string, Json>& fields);

// A list that holds nothing is written as null, not as [].
template <class T>
Json listOrNull(const std::vector<T>& v) {
  if (v.empty()) return nullptr;
  Json a = Json::array();
  for (const auto& x : v) a.push_back(x);
  return a;
}

Json toJson(const GItem& g);
Json toJson(const Group& g);

// Compact text with <, >, & and U+2028/U+2029 escaped, invalid UTF-8 as U+FFFD, and a
// line feed at the end.
std::string encodeJson(const Json& v);
// The same text without the line feed, appended to `out`: a large document can be written
// part by part.
void appendJson(std::string& out, const Json& v);

// A text as the replies give it to the page: invalid UTF-8 as U+FFFD.
std::string asSent(const std::string& text);

// Sets "Content-Type: application/json; charset=utf-8" and writes the value with status 200.
void jsonOut(Reply& res, const Json& v);

// The same for a document already written by encodeJson, or part by part.
void jsonText(Reply& res, std::string text);
// The same for a document shared by many replies: each sends it from where it is.
void jsonShared(Reply& res, std::shared_ptr<const std::string> text);

// An endpoint's refusal: {"error": why}, with status 200 like every JSON reply.
void jsonRefusal(Reply& res, const std::string& why);

}  // namespace fd

/*
 * Builds JSON replies. toJson turns items and groups into objects. appendJson and encodeJson write
 * compact JSON with invalid UTF-8 replaced and the bytes that matter inside HTML or script
 * escaped. The jsonOut family fills a Reply with status 200 and a JSON content type, either as a
 * whole body or as a shared text streamed to the sink.
 */
#include "server/json_out.h"

#include "scan/records.h"

namespace fd {

Json mapObject(const std::map<std::string, Json>& fields) {
  Json o = Json::object();
  for (const auto& [k, v] : fields) o[k] = v;  // std::map iterates in byte order
  return o;
}

Json toJson(const GItem& g) {
  Json o = Json::object();
  o["id"] = g.ID;
  o["name"] = g.Name;
  o["dir"] = g.Dir;
  o["path"] = g.Path;
  o["size"] = g.Size;
  o["w"] = g.W;
  o["h"] = g.H;
  o["mod"] = g.Mod;
  o["best"] = g.Best;
  o["match"] = g.Match;
  if (g.Protected) o["protected"] = true;  // absent otherwise: the form without keep folders
  // Absent for a member that is not turned: the form without turned copies.
  if (g.Turn != 0) o["turn"] = g.Turn;
  if (g.Mirrored) o["mirrored"] = true;
  return o;
}

Json toJson(const Group& g) {
  Json items = Json::array();
  for (const auto& m : g.Items) items.push_back(toJson(m));
  Json o = Json::object();
  o["id"] = g.ID;
  o["kind"] = g.Kind;
  // A group with no members sends null, not an empty list.
  o["items"] = g.Items.empty() ? Json(nullptr) : std::move(items);
  o["waste"] = g.Waste;
  return o;
}

void appendJson(std::string& out, const Json& v) {
  // Compact output, and the replace handler puts U+FFFD in place of invalid UTF-8 instead of
  // throwing.
  const std::string raw = v.dump(-1, ' ', false, Json::error_handler_t::replace);
  out.reserve(out.size() + raw.size() + 16);
  // These bytes can only stand inside strings in compact JSON, so escaping them here is safe.
  size_t from = 0;
  for (size_t i = raw.find_first_of("<>&\xE2"); i != std::string::npos; i = raw.find_first_of("<>&\xE2", from)) {
    out.append(raw, from, i - from);
    from = i + 1;
    switch (raw[i]) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (i + 2 < raw.size() && raw[i + 1] == '\x80' && (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
          out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          from = i + 3;
        } else {
          out += raw[i];
        }
    }
  }
  out.append(raw, from);
}

std::string encodeJson(const Json& v) {
  std::string out;
  appendJson(out, v);
  out += '\n';
  return out;
}

std::string asSent(const std::string& text) {
  // The text as a client reads it back after the same serialization, with invalid bytes already
  // replaced.
  return Json::parse(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace)).get<std::string>();
}

void jsonOut(Reply& res, const Json& v) { jsonText(res, encodeJson(v)); }

void jsonText(Reply& res, std::string text) {
  res.status = 200;
  res.setHeader("Content-Type", "application/json; charset=utf-8");
  res.body = std::move(text);
}

void jsonShared(Reply& res, std::shared_ptr<const std::string> text) {
  res.status = 200;
  res.setHeader("Content-Type", "application/json; charset=utf-8");
  // The length is known before streaming begins.
  res.streamLength = int64_t(text->size());
  // The lambda holds the shared text, keeping it alive for as long as the stream may run.
  res.stream = [text = std::move(text)](const BodySink& sink) { return sink(text->data(), text->size()); };
}

void jsonRefusal(Reply& res, const std::string& why) {
  jsonOut(res, mapObject({{"error", why}}));
}

}  // namespace fd

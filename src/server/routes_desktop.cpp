/*
 * Answers the page's desktop requests: a folder from the system dialog, the well-known home
 * folders and fixed drives, showing a file in its folder, and opening the web address.
 */
#include "core/paths.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "scan/walk.h"
#include "server/body.h"
#include "server/handlers.h"
#include "server/items.h"
#include "server/json_out.h"
#include "server/replies.h"

namespace fd {

void handlePickFolder(const Req&, Res& res) {
  jsonOut(res, mapObject({{"path", pickFolder()}}));
}

void handlePlaces(const Req&, Res& res) {
  // The labels stay Turkish whatever language the page shows.
  static const std::pair<const char*, const char*> wellKnown[] = {
      {"Resimler", "Pictures"}, {"Masaüstü", "Desktop"}, {"İndirilenler", "Downloads"},
      {"Belgeler", "Documents"}, {"OneDrive", "OneDrive"}};
  const std::string home = homeFolder();
  std::vector<Json> places;
  for (const auto& [label, sub] : wellKnown) {
    const std::string path = joinPath(home, sub);
    const auto st = statPath(path);
    // A place is listed only when it exists as a folder under home; missing ones drop out without
    // a refusal.
    if (!st || !st->isDir) continue;
    Json p = Json::object();
    p["Name"] = label;
    p["Path"] = path;
    places.push_back(std::move(p));
  }
  jsonOut(res, mapObject({{"drives", listOrNull(fixedDrives())}, {"places", listOrNull(places)}}));
}

void handleReveal(const Req& req, Res& res) {
  const int64_t id = readRevealRequest(req.body).ID;
  // An unknown id reveals nothing but still replies ok.
  if (const ItemRef item = getItem(std::to_string(id))) reveal(item->Path);
  textReply(res, "ok");
}

void handleWeb(const Req&, Res& res) {
  openURL(FD_WEB_URL);
  textReply(res, "ok");
}

}  // namespace fd

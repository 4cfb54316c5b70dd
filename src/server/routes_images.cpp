#include <memory>

#include "core/paths.h"
#include "image/codec.h"
#include "platform/files.h"
#include "scan/state.h"
#include "server/handlers.h"
#include "server/items.h"
#include "server/replies.h"
#include "server/static_file.h"
#include "server/thumb_slots.h"
#include "server/thumbnail.h"

namespace fd {

void handleImg(const Req& req, Res& res) {
  const ItemRef item = getItem(req.param("id"));
  if (!item) return notFound(res);
  serveFile(req, res, item->Path);
}

void handleThumb(const Req& req, Res& res) {
  const ItemRef item = getItem(req.param("id"));
  if (!item) return notFound(res);
  // Set first, so that every later reply of this request carries it, 404s included.
  res.setHeader("Cache-Control", "max-age=3600");
  if (!isDecodableExt(extOf(item->Path))) return serveFile(req, res, item->Path);

  // The slot is held until the JPEG has been written, on every way out. A request whose
  // client has gone (a row scrolled past) takes none, and decodes nothing.
  std::shared_ptr<ThumbSlot> slot = takeThumbSlot([&req] { return req.clientGone(); });
  if (!slot || req.clientGone()) {
    res.abandon = true;
    return;
  }
  auto pic = std::make_shared<Picture>();
  if (!loadThumbPicture(item->Path, *pic)) return notFound(res);
  res.status = 200;
  res.setHeader("Content-Type", "image/jpeg");
  // Encoded while it is sent, in chunks.
  res.stream = [slot, pic](const BodySink& sink) {
    const ThumbPlan plan = planThumb(pic->bounds);
    const std::vector<uint8_t> rgba = sampleThumb(*pic, plan);
    // The reply has begun with 200: a failure here can only cut it short.
    return encodeJpeg(rgba.data(), plan.width, plan.height, kThumbQuality,
                      [&](const uint8_t* d, size_t n) { return sink((const char*)d, n); });
  };
}

}  // namespace fd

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

namespace {

// How the results' pictures are shown: as the scan that found them saw them.
ThumbWay wayOfResults() {
  std::lock_guard lock(stateMu);
  return {resultsChoices.formats ? FormatSet::All : FormatSet::Basic, resultsChoices.upright};
}

// A picture the browser cannot show itself (HEIC, HEIF, TIFF), decoded whole and sent as a
// JPEG, turned as its tag says when the results take pictures as shown. False when the file
// is no such picture, and nothing is replied then.
bool sentAsJpeg(const Req& req, Res& res, const ItemRef& item, const ThumbWay& way) {
  // The format from the first bytes: a picture the browser shows is not read here.
  InputFile f;
  uint8_t head[32];
  if (f.open(item->Path) != OpenResult::Ok) return false;
  const int64_t n = f.readAt(0, head, sizeof head);
  const ImageFormat format = sniffFormat(head, n > 0 ? size_t(n) : 0);
  if (!formatTaken(format, way.formats) || browserShows(format)) return false;
  std::vector<uint8_t> bytes;
  if (!readToEnd(f, bytes)) return false;
  // As many whole pictures at once as thumbnails.
  std::shared_ptr<ThumbSlot> slot = takeThumbSlot([&req] { return req.clientGone(); });
  if (!slot) {
    res.abandon = true;
    return true;
  }
  auto pic = std::make_shared<Picture>();
  if (!decodePicture(bytes.data(), bytes.size(), allRows, *pic, nullptr, way.formats)) return false;
  const int o = way.upright ? orientationOfTag(readOrientationTag(bytes.data(), bytes.size())) : 0;
  res.status = 200;
  res.setHeader("Content-Type", "image/jpeg");
  res.stream = [slot, pic, o](const BodySink& sink) {
    const Bounds shown = shownBounds(pic->bounds, o);
    const ThumbPlan whole{int(shown.w), int(shown.h), 1.0};
    const std::vector<uint8_t> rgba = sampleThumb(*pic, whole, o);
    return encodeJpeg(rgba.data(), whole.width, whole.height, kFullImageQuality,
                      [&](const uint8_t* d, size_t n) { return sink((const char*)d, n); });
  };
  return true;
}

}  // namespace

void handleImg(const Req& req, Res& res) {
  const ItemRef item = getItem(req.param("id"));
  if (!item) return notFound(res);
  const ThumbWay way = wayOfResults();
  if (way.formats == FormatSet::All && isDecodableExt(extOf(item->Path), true) && sentAsJpeg(req, res, item, way))
    return;
  serveFile(req, res, item->Path);
}

void handleThumb(const Req& req, Res& res) {
  const ItemRef item = getItem(req.param("id"));
  if (!item) return notFound(res);
  // Set first, so that every later reply of this request carries it, 404s included.
  res.setHeader("Cache-Control", "max-age=3600");
  const ThumbWay way = wayOfResults();
  if (!isDecodableExt(extOf(item->Path), way.formats == FormatSet::All)) return serveFile(req, res, item->Path);

  // The slot is held until the JPEG has been written, on every way out. A request whose
  // client has gone (a row scrolled past) takes none, and decodes nothing.
  std::shared_ptr<ThumbSlot> slot = takeThumbSlot([&req] { return req.clientGone(); });
  if (!slot || req.clientGone()) {
    res.abandon = true;
    return;
  }
  auto pic = std::make_shared<Picture>();
  int shown = 0;
  if (!loadThumbPicture(item->Path, *pic, way, &shown)) return notFound(res);
  res.status = 200;
  res.setHeader("Content-Type", "image/jpeg");
  // Encoded while it is sent, in chunks.
  res.stream = [slot, pic, shown](const BodySink& sink) {
    const ThumbPlan plan = planThumb(shownBounds(pic->bounds, shown));
    const std::vector<uint8_t> rgba = sampleThumb(*pic, plan, shown);
    // The reply has begun with 200: a failure here can only cut it short.
    return encodeJpeg(rgba.data(), plan.width, plan.height, kThumbQuality,
                      [&](const uint8_t* d, size_t n) { return sink((const char*)d, n); });
  };
}

}  // namespace fd

// WebP through libwebp: the first frame (a still picture is its only frame), decoded whole
// into premultiplied RGBA, of which the wanted rows are taken. Like a GIF's, an animation's
// first frame keeps its place on the canvas as its bounds.
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>

#include "image/decoders.h"

namespace fd::codec {
namespace {

struct FirstFrame {
  Bounds bounds;
  WebPData bytes{};
};

using Demuxer = std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)>;

// The demuxer checks the container: chunk sizes within the data, a first frame inside the canvas.
bool firstFrame(const WebPDemuxer* demux, FirstFrame& frame) {
  WebPIterator it;
  if (!WebPDemuxGetFrame(demux, 1, &it)) return false;
  frame.bounds = {it.x_offset, it.y_offset, it.width, it.height};
  frame.bytes = it.fragment;
  WebPDemuxReleaseIterator(&it);
  return true;
}

Demuxer demuxOf(const uint8_t* data, size_t size) {
  const WebPData whole{data, size};
  return Demuxer(WebPDemux(&whole), WebPDemuxDelete);
}

}  // namespace

Probe probeWebp(const uint8_t* data, size_t size, bool complete) {
  WebPBitstreamFeatures f;
  switch (WebPGetFeatures(data, size, &f)) {
    case VP8_STATUS_OK:
      break;
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return complete ? Probe{} : Probe{ProbeStatus::NeedMore};
    default:
      return {};
  }
  if (f.width <= 0 || f.height <= 0) return {};
  return {ProbeStatus::Ok, f.width, f.height};
}

bool decodeWebp(const uint8_t* data, size_t size, const RowPicker& pick, Picture& out,
                const std::atomic<int32_t>* cancel) {
  thread_local std::vector<int64_t> wanted;
  Demuxer demux = demuxOf(data, size);
  FirstFrame frame;
  if (!demux || !firstFrame(demux.get(), frame) || !wholeBoundsAcceptable(frame.bounds)) return false;
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return false;
  const auto w = size_t(frame.bounds.w), h = size_t(frame.bounds.h);
  WholeDecodeSlot slot;
  if (cancelled(cancel)) return false;
  WholeBuffer buffer(w * h * 4);
  config.output.colorspace = MODE_rgbA;  // premultiplied
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = buffer.data();
  config.output.u.RGBA.stride = int(w * 4);
  config.output.u.RGBA.size = w * h * 4;
  const VP8StatusCode status = WebPDecode(frame.bytes.bytes, frame.bytes.size, &config);
  WebPFreeDecBuffer(&config.output);  // external memory: frees nothing of ours
  if (status != VP8_STATUS_OK || config.output.width != int(w) || config.output.height != int(h)) return false;
  if (cancelled(cancel)) return false;
  prepareRows(frame.bounds, pick, out, wanted);
  takeRgba8Rows(buffer.data(), w * 4, wanted, out);
  return true;
}

}  // namespace fd::codec

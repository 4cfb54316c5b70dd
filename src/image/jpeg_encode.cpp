// Baseline JPEG through libjpeg-turbo, handed to the sink buffer by buffer as it is made.
#include <functional>

#include "image/codec.h"
#include "image/jpeg_error.h"

namespace fd {
namespace {

// A libjpeg destination with its own 16 KiB buffer. The callbacks cast c->dest straight back to
// this struct, so pub must stay its first member.
struct SinkDestination {
  jpeg_destination_mgr pub;
  const std::function<bool(const uint8_t*, size_t)>* sink;
  JOCTET buf[16384];
};

void startBuffer(j_compress_ptr c) {
  auto* d = reinterpret_cast<SinkDestination*>(c->dest);
  d->pub.next_output_byte = d->buf;
  d->pub.free_in_buffer = sizeof d->buf;
}

boolean flushFull(j_compress_ptr c) {
  auto* d = reinterpret_cast<SinkDestination*>(c->dest);
  // The buffer is full, so all of it goes to the sink. If the sink refuses it, the jump lands at
  // compress's setjmp, which then returns false.
  if (!(*d->sink)(d->buf, sizeof d->buf)) codec::jpegFail(reinterpret_cast<j_common_ptr>(c));
  startBuffer(c);
  return TRUE;
}

void flushRest(j_compress_ptr c) {
  auto* d = reinterpret_cast<SinkDestination*>(c->dest);
  // Only the bytes written since the last flush are sent: the buffer's size minus the room still
  // free.
  size_t n = sizeof d->buf - d->pub.free_in_buffer;
  if (n > 0 && !(*d->sink)(d->buf, n)) codec::jpegFail(reinterpret_cast<j_common_ptr>(c));
}

bool compress(jpeg_compress_struct& c, codec::JpegErrorManager& err, SinkDestination& dest,
              const uint8_t* rgba, int width, int height, int quality) {
  // The jump target must be set before the first library call. After a jump, setjmp returns again,
  // this time nonzero, so compress returns false and encodeJpeg still destroys the struct.
  if (setjmp(err.jump)) return false;
  jpeg_create_compress(&c);
  c.dest = &dest.pub;
  c.image_width = JDIMENSION(width);
  c.image_height = JDIMENSION(height);
  c.input_components = 4;
  c.in_color_space = JCS_EXT_RGBX;  // the alpha byte is skipped
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // Rows are packed at 4 bytes per pixel with no padding, so row y starts y × width × 4 bytes
    // in. The arithmetic is in size_t so that large pictures do not overflow int.
    JSAMPROW row = const_cast<JSAMPROW>(rgba + size_t(c.next_scanline) * size_t(width) * 4);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  return true;
}

}  // namespace

bool encodeJpeg(const uint8_t* rgba, int width, int height, int quality,
                const std::function<bool(const uint8_t*, size_t)>& sink) {
  if (!rgba || width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
    return false;
  jpeg_compress_struct c{};
  codec::JpegErrorManager err{};
  c.err = codec::installJpegErrors(err);
  SinkDestination dest{};
  dest.pub.init_destination = startBuffer;
  dest.pub.empty_output_buffer = flushFull;
  dest.pub.term_destination = flushRest;
  dest.sink = &sink;
  // Quality is clamped to 1..100, so 0 becomes 1 and 150 becomes 100.
  bool ok = compress(c, err, dest, rgba, width, height, quality < 1 ? 1 : quality > 100 ? 100 : quality);
  // Runs whether or not compression succeeded, releasing everything jpeg_create_compress took.
  jpeg_destroy_compress(&c);
  return ok;
}

}  // namespace fd

#pragma once
// An error manager for libjpeg that never ends the process: errors jump back to the caller's
// setjmp, and warnings that mean damaged data count as errors, so a truncated or corrupt
// file fails instead of decoding into grey.
#include <csetjmp>
#include <cstdio>

// jpeglib.h first: it brings the configuration that decides which messages jerror.h has.
#include <jpeglib.h>
#include <jerror.h>

namespace fd::codec {

struct JpegErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

[[noreturn]] inline void jpegFail(j_common_ptr c) {
  std::longjmp(reinterpret_cast<JpegErrorManager*>(c->err)->jump, 1);
}

inline void jpegMessage(j_common_ptr c, int level) {
  if (level >= 0) return;  // trace messages
  switch (c->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
      jpegFail(c);
    default:
      break;  // harmless oddities, such as stray bytes before a marker
  }
}

inline void jpegSilence(j_common_ptr) {}

inline jpeg_error_mgr* installJpegErrors(JpegErrorManager& m) {
  jpeg_std_error(&m.pub);
  m.pub.error_exit = jpegFail;
  m.pub.emit_message = jpegMessage;
  m.pub.output_message = jpegSilence;
  return &m.pub;
}

}  // namespace fd::codec

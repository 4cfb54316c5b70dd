#pragma once
// Pictures in JPEG, PNG and GIF, and on request in WebP, TIFF, BMP and HEIF (HEIC, AVIF):
// recognising the format from the content, probing the size from the header, decoding, and
// encoding JPEG.
//
// Decoding yields only the rows a caller asks for (the perceptual hash reads 54 rows, a
// thumbnail at most 360): the rows are exactly those of a full decode, without the memory
// and time of holding the whole picture.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace fd {

enum class ImageFormat { Unknown, Jpeg, Png, Gif, Webp, Tiff, Bmp, Heif };

// The format from the leading bytes, whatever the file name says.
ImageFormat sniffFormat(const uint8_t* data, size_t size);

// Which formats a probe or a decode takes: JPEG, PNG and GIF always; the others only when
// the scan asked for every format.
enum class FormatSet { Basic, All };
inline bool isBasicFormat(ImageFormat f) {
  return f == ImageFormat::Jpeg || f == ImageFormat::Png || f == ImageFormat::Gif;
}
inline bool formatTaken(ImageFormat f, FormatSet set) {
  return f != ImageFormat::Unknown && (set == FormatSet::All || isBasicFormat(f));
}
// Browsers show these themselves; the others are sent to them as JPEG.
inline bool browserShows(ImageFormat f) { return f != ImageFormat::Tiff && f != ImageFormat::Heif; }

enum class ProbeStatus { Ok, NeedMore, Failed };
struct Probe {
  ProbeStatus status = ProbeStatus::Failed;
  int64_t w = 0, h = 0;  // for a GIF, the logical screen
};

// Width and height from the header, without decoding pixels (for a HEIF picture, as its own
// rotation and crop leave it). `complete` says whether the bytes are the whole file; when they
// are not and the header runs on past them, the answer is NeedMore and the caller reads
// further. A format outside `set` fails.
Probe probeImage(const uint8_t* data, size_t size, bool complete, FormatSet set = FormatSet::Basic);

// The picture's bounds: origin and size. A GIF's first frame need not start at (0, 0).
struct Bounds {
  int64_t minX = 0, minY = 0, w = 0, h = 0;
};

// A decoded picture holding the requested rows only, as alpha-premultiplied 16-bit RGBA
// (an 8-bit channel value v is v × 257).
class Picture {
 public:
  Bounds bounds;
  // Pixel (x, y) in absolute coordinates; the row must be one that was requested.
  const uint16_t* pixel(int64_t x, int64_t y) const {
    return &pix_[size_t(rowSlot_[size_t(y - bounds.minY)]) * size_t(bounds.w) * 4 +
                 size_t(x - bounds.minX) * 4];
  }
  bool hasRow(int64_t y) const {
    return y >= bounds.minY && y < bounds.minY + bounds.h && rowSlot_[size_t(y - bounds.minY)] >= 0;
  }

  // For decoders and tests: the picture with the given bounds and rows (absolute y),
  // rows ready to be written through rowData.
  void reset(const Bounds& b, const std::vector<int64_t>& rows);
  uint16_t* rowData(int64_t y) {
    return &pix_[size_t(rowSlot_[size_t(y - bounds.minY)]) * size_t(bounds.w) * 4];
  }

 private:
  std::vector<int32_t> rowSlot_;  // for each row of the bounds: its slot in pix_, or -1
  std::vector<uint16_t> pix_;
};

// Given the bounds, the rows a caller needs (absolute y, within the bounds; duplicates and
// any order allowed).
using RowPicker = std::function<std::vector<int64_t>(const Bounds&)>;

// Every row of the picture. Holds the whole picture at 8 bytes a pixel: for small pictures
// and tests; a caller that samples a large one asks for the rows it samples.
std::vector<int64_t> allRows(const Bounds& b);

// Decodes the picture in `data` (format from the content, one of `set`; for a GIF or an
// animated WebP the first frame, for a TIFF the first page, for a HEIF file its primary
// picture at full size with the container's own rotation, mirroring and crop applied),
// keeping the rows that `pick` asks for. False when the data is of no format taken or cannot
// be decoded, is damaged anywhere in the first frame (whatever rows were asked for), claims a
// size beyond any real photo (a side above 2^18 or more than 2^30 pixels; 2^28 for the formats
// decoded whole before their rows are taken), or asks for far more decoding work than a photo
// of its size needs. `cancel`, when given, is read as the decoding goes on: once it is
// non-zero the decode ends, as failed.
bool decodePicture(const uint8_t* data, size_t size, const RowPicker& pick, Picture& out,
                   const std::atomic<int32_t>* cancel = nullptr, FormatSet set = FormatSet::Basic);

// Encodes 8-bit RGBA rows (alpha ignored) as a baseline JPEG of the given quality, handing
// the bytes to `sink` as they are produced. False when encoding or the sink failed.
bool encodeJpeg(const uint8_t* rgba, int width, int height, int quality,
                const std::function<bool(const uint8_t*, size_t)>& sink);

}  // namespace fd

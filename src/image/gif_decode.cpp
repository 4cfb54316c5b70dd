// GIF through giflib: the first frame only, its rectangle as the picture's bounds.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "image/decoders.h"

namespace fd::codec {
namespace {

struct MemoryReader {
  const uint8_t* data;
  size_t size, pos;
};

int readFromMemory(GifFileType* gif, GifByteType* buf, int len) {
  auto* r = static_cast<MemoryReader*>(gif->UserData);
  size_t n = std::min(size_t(len > 0 ? len : 0), r->size - r->pos);
  std::memcpy(buf, r->data + r->pos, n);
  r->pos += n;
  return int(n);
}

void closeGif(GifFileType* gif) {
  int err = 0;
  DGifCloseFile(gif, &err);
}

// Row of the k-th line stored in an interlaced frame of height h (passes of every 8th row
// from 0, every 8th from 4, every 4th from 2, every 2nd from 1).
int64_t interlacedRow(int64_t k, int64_t h) {
  int64_t n = (h + 7) / 8;
  if (k < n) return 8 * k;
  k -= n;
  n = (h + 3) / 8;
  if (k < n) return 4 + 8 * k;
  k -= n;
  n = (h + 1) / 4;
  if (k < n) return 2 + 4 * k;
  return 1 + 2 * (k - n);
}

// Reads records up to the first image descriptor; the transparent index is that of the
// last graphic control extension before it, or -1.
bool seekFirstFrame(GifFileType* gif, int& transparent) {
  transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
    if (type == IMAGE_DESC_RECORD_TYPE) return DGifGetImageDesc(gif) != GIF_ERROR;
    if (type != EXTENSION_RECORD_TYPE) return false;  // the file ends without a frame
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
      transparent = (block[1] & 1) ? block[4] : -1;
    while (block)
      if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
  }
}

struct GifScratch {
  std::vector<GifPixelType> line;
  std::vector<int64_t> wanted;
};

}  // namespace

bool decodeGif(const uint8_t* data, size_t size, const RowPicker& pick, Picture& out,
               const std::atomic<int32_t>* cancel) {
  thread_local GifScratch s;
  MemoryReader reader{data, size, 0};
  int err = 0;
  std::unique_ptr<GifFileType, void (*)(GifFileType*)> owner(DGifOpen(&reader, readFromMemory, &err), closeGif);
  GifFileType* gif = owner.get();
  int transparent = -1;
  if (!gif || !seekFirstFrame(gif, transparent)) return false;

  // The frame is taken at its own place, even where it reaches past the screen; a screen
  // without a size is damage, as the header probe sees it.
  const GifImageDesc& frame = gif->Image;
  Bounds b{frame.Left, frame.Top, frame.Width, frame.Height};
  if (gif->SWidth <= 0 || gif->SHeight <= 0 || !boundsAcceptable(b)) return false;
  const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!map || !map->Colors) return false;
  // A transparent index beyond the colour table widens the table with transparent entries.
  const int colours = std::max(map->ColorCount, transparent + 1);

  prepareRows(b, pick, out, s.wanted);
  if (s.line.size() < size_t(b.w)) s.line.resize(size_t(b.w));
  GifPixelType* line = s.line.data();
  for (int64_t k = 0; k < b.h; ++k) {
    if (cancelled(cancel) || DGifGetLine(gif, line, int(b.w)) == GIF_ERROR) return false;
    GifPixelType top = *std::max_element(line, line + b.w);
    if (top >= colours) return false;
    int64_t y = b.minY + (frame.Interlace ? interlacedRow(k, b.h) : k);
    if (!out.hasRow(y)) continue;
    uint16_t* dst = out.rowData(y);
    for (int64_t x = 0; x < b.w; ++x, dst += 4) {
      int i = line[x];
      if (i == transparent || i >= map->ColorCount) {
        dst[0] = dst[1] = dst[2] = dst[3] = 0;
      } else {
        const GifColorType& c = map->Colors[i];
        dst[0] = uint16_t(c.Red * 257u);
        dst[1] = uint16_t(c.Green * 257u);
        dst[2] = uint16_t(c.Blue * 257u);
        dst[3] = 65535;
      }
    }
  }
  return true;
}

}  // namespace fd::codec

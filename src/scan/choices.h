#pragma once
// What a scan was asked to do beyond the defined rules; with none of them, nothing changes.
namespace fd {

struct ScanChoices {
  bool formats = false;  // HEIF (HEIC, AVIF), WebP, TIFF and BMP pictures decoded like JPEG, PNG and GIF
  bool upright = false;  // every picture used as it is shown: its orientation tag applied
  bool turns = false;    // a picture also matches its turned and mirrored copies
  bool operator==(const ScanChoices&) const = default;
};

}  // namespace fd

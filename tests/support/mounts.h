#pragma once
// File systems mounted for the length of a test: mounting needs root, so each says why not
// where it cannot be done, for the test to skip with.
#include <filesystem>
#include <string>

namespace fdtest {

// `source` of `type` (or a bind mount, with MS_BIND in `flags`) mounted at `at`, created
// when missing, with the file system's own `options` ("size=1m"); unmounted at the end.
class Mounted {
 public:
  Mounted(const std::string& source, const std::filesystem::path& at, const char* type, unsigned long flags = 0,
          const char* options = nullptr);
  ~Mounted();
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;
  bool ok() const { return error_ == 0; }
  std::string why() const;
  // Unmounts before the end (an unplugged drive).
  void unmount();

 private:
  std::filesystem::path at_;
  int error_ = 0;
  bool mounted_ = false;
};

// A small ext4 volume of its own, in an image file under `dir`, loop-mounted at `at`.
class LoopVolume {
 public:
  LoopVolume(const std::filesystem::path& dir, const std::filesystem::path& at, int mebibytes = 8);
  ~LoopVolume();
  LoopVolume(const LoopVolume&) = delete;
  LoopVolume& operator=(const LoopVolume&) = delete;
  bool ok() const { return why.empty(); }
  std::string why;

 private:
  std::filesystem::path at_;
};

// A FUSE view of the folder `source` at `at` (bindfs): the same files under another device
// and other inode numbers, as a network mount of a local folder or a cloud drive's view shows
// them. Needs root, /dev/fuse and bindfs; `why` says what is missing.
class FuseView {
 public:
  FuseView(const std::filesystem::path& source, const std::filesystem::path& at);
  ~FuseView();
  FuseView(const FuseView&) = delete;
  FuseView& operator=(const FuseView&) = delete;
  bool ok() const { return why.empty(); }
  std::string why;

 private:
  std::filesystem::path at_;
};

}  // namespace fdtest

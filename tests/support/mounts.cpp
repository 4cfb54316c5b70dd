/*
 * Three mount helpers for tests, each undoing its mount in its destructor and reporting why it
 * failed: Mounted calls mount(2) directly, LoopVolume builds and loop-mounts an ext4 image with
 * the mkfs and mount tools, and FuseView runs bindfs.
 */
#include "support/mounts.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "support/run_tool.h"

namespace fdtest {

namespace fs = std::filesystem;

Mounted::Mounted(const std::string& source, const fs::path& at, const char* type, unsigned long flags,
                 const char* options)
    : at_(at) {
  fs::create_directories(at);
  // errno is kept so why() can name the failure; mounted_ decides whether unmount does anything.
  if (::mount(source.c_str(), at.c_str(), type, flags, options) != 0) error_ = errno;
  mounted_ = error_ == 0;
}

Mounted::~Mounted() { unmount(); }

void Mounted::unmount() {
  // A lazy detach returns even while files under the mount are busy; clearing mounted_ makes a
  // second call, as from the destructor, do nothing.
  if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  mounted_ = false;
}

std::string Mounted::why() const { return std::string("cannot mount here (") + std::strerror(error_) + ")"; }

LoopVolume::LoopVolume(const fs::path& dir, const fs::path& at, int mebibytes) : at_(at) {
  const fs::path image = dir / (at.filename().string() + ".img");
  std::ofstream(image).close();
  // The empty file is grown to the volume's size; 8 mebibytes is 8 << 20 bytes.
  fs::resize_file(image, uintmax_t(mebibytes) << 20);
  const auto mkfs = runTool({"mkfs.ext4", "-q", "-F", image.string()});
  if (mkfs.code != 0) {
    why = "cannot make a volume: " + mkfs.output;
    return;
  }
  fs::create_directories(at);
  const auto run = runTool({"mount", "-o", "loop", image.string(), at.string()});
  if (run.code != 0) why = "cannot mount here: " + run.output;
}

LoopVolume::~LoopVolume() {
  if (why.empty()) runTool({"umount", "-l", at_.string()});
}

FuseView::FuseView(const fs::path& source, const fs::path& at) : at_(at) {
  if (::geteuid() != 0) {
    why = "mounting needs root";
    return;
  }
  if (!fs::exists("/dev/fuse")) {
    why = "no /dev/fuse here";
    return;
  }
  fs::create_directories(at);
  const auto run = runTool({"bindfs", source.string(), at.string()});
  if (run.code != 0) why = "cannot show a FUSE view here (bindfs, from the Makefile's packages): " + run.output;
}

FuseView::~FuseView() {
  if (why.empty()) runTool({"umount", "-l", at_.string()});
}

}  // namespace fdtest

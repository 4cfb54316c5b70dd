#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/mounts_linux.h"

namespace fd {

namespace {

std::string readFirstLine(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  std::getline(f, line);
  return line;
}

// True when the block device is a local disk that stays put: not removable, not a loop,
// RAM or network block device.
bool isFixedDisk(unsigned maj, unsigned min) {
  const std::string link = "/sys/dev/block/" + std::to_string(maj) + ":" + std::to_string(min);
  char real[PATH_MAX];
  if (!realpath(link.c_str(), real)) return false;
  std::string dir = real;
  const std::string name = dir.substr(dir.rfind('/') + 1);
  for (const char* virt : {"loop", "ram", "zram", "nbd"})
    if (name.rfind(virt, 0) == 0) return false;
  std::string removable = readFirstLine(dir + "/removable");
  if (removable.empty()) removable = readFirstLine(dir + "/../removable");  // a partition
  return removable == "0";
}

}  // namespace

std::vector<std::string> fixedDrives() {
  std::vector<std::string> found;
  std::set<std::pair<unsigned, unsigned>> seenFs;
  for (const MountEntry& m : readMounts()) {
    if (m.root != "/") continue;  // a bind mount of a sub-folder: its files are walked elsewhere
    unsigned bmaj = m.major, bmin = m.minor;
    if (m.major == 0) {  // btrfs and the like report an anonymous device: ask the source instead
      struct stat st;
      if (m.source.rfind("/dev/", 0) != 0 || stat(m.source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        continue;
      bmaj = major(st.st_rdev);
      bmin = minor(st.st_rdev);
    }
    if (!isFixedDisk(bmaj, bmin)) continue;
    if (!seenFs.insert({m.major, m.minor}).second) continue;
    found.push_back(m.mountPoint);
  }
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    if (a == "/" || b == "/") return a == "/" && b != "/";
    return a < b;
  });
  return found;
}

}  // namespace fd

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace fd {

namespace {

// mountinfo escapes blanks and backslashes as octal: "\040".
std::string unescapeMount(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      int v = 0;
      bool ok = true;
      for (size_t k = 1; k <= 3; ++k) {
        char c = s[i + k];
        if (c < '0' || c > '7') ok = false;
        v = v * 8 + (c - '0');
      }
      if (ok) {
        out += char(v);
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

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
  std::ifstream f("/proc/self/mountinfo");
  std::vector<std::string> found;
  std::set<std::pair<unsigned, unsigned>> seenFs;
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream ls(line);
    std::string id, parent, devno, root, mountPoint, field;
    ls >> id >> parent >> devno >> root >> mountPoint;
    while (ls >> field && field != "-") {
    }
    std::string fstype, source;
    ls >> fstype >> source;
    if (root != "/") continue;  // a bind mount of a sub-folder: its files are walked elsewhere
    unsigned maj = 0, min = 0;
    if (std::sscanf(devno.c_str(), "%u:%u", &maj, &min) != 2) continue;
    unsigned bmaj = maj, bmin = min;
    if (maj == 0) {  // btrfs and the like report an anonymous device: ask the source instead
      struct stat st;
      if (source.rfind("/dev/", 0) != 0 || stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        continue;
      bmaj = major(st.st_rdev);
      bmin = minor(st.st_rdev);
    }
    if (!isFixedDisk(bmaj, bmin)) continue;
    if (!seenFs.insert({maj, min}).second) continue;
    found.push_back(unescapeMount(mountPoint));
  }
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    if (a == "/" || b == "/") return a == "/" && b != "/";
    return a < b;
  });
  return found;
}

}  // namespace fd

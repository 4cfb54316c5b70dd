#include "platform/mounts_linux.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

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

}  // namespace

std::vector<MountEntry> readMounts() {
  std::ifstream f("/proc/self/mountinfo");
  std::vector<MountEntry> mounts;
  std::string line;
  // "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue":
  // id, parent id, device, root, mount point, options, optional fields up to "-", type, source.
  while (std::getline(f, line)) {
    std::istringstream ls(line);
    std::string id, parent, devno, root, mountPoint, field;
    ls >> id >> parent >> devno >> root >> mountPoint;
    while (ls >> field && field != "-") {
    }
    MountEntry m;
    ls >> m.fsType >> m.source;
    if (std::sscanf(devno.c_str(), "%u:%u", &m.major, &m.minor) != 2) continue;
    m.root = unescapeMount(root);
    m.mountPoint = unescapeMount(mountPoint);
    mounts.push_back(std::move(m));
  }
  return mounts;
}

bool isPseudoFileSystem(std::string_view fsType) {
  static constexpr std::array<std::string_view, 21> types = {
      "proc",    "sysfs",      "devtmpfs",   "devpts",    "cgroup",  "cgroup2",   "debugfs",
      "tracefs", "securityfs", "bpf",        "pstore",    "efivarfs", "configfs", "fusectl",
      "mqueue",  "hugetlbfs",  "binfmt_misc", "rpc_pipefs", "nsfs",    "selinuxfs", "autofs"};
  for (auto t : types)
    if (t == fsType) return true;
  return false;
}

}  // namespace fd

/*
 * Parses this process's mount table into MountEntry records, one per line that has a readable
 * device number, undoing the table's octal escapes in paths, source and options. The lists of file
 * system types then decide which mounts are kernel views and which may keep a Trash at their top.
 */
#include "platform/mounts_linux.h"

#include <algorithm>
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
    // Only a backslash with three more characters after it is a candidate escape, e.g. "a\040b"
    // becomes "a b".
    if (s[i] == '\\' && i + 3 < s.size()) {
      int v = 0;
      bool ok = true;
      for (size_t k = 1; k <= 3; ++k) {
        char c = s[i + k];
        // Any non-octal digit leaves the backslash and the characters after it to be copied as
        // they are.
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
    // Optional fields vary in number, so everything up to the "-" separator is skipped.
    while (ls >> field && field != "-") {
    }
    MountEntry m;
    ls >> m.fsType >> m.source >> m.superOptions;
    // A line whose device field is not two numbers is dropped.
    if (std::sscanf(devno.c_str(), "%u:%u", &m.major, &m.minor) != 2) continue;
    m.root = unescapeMount(root);
    m.source = unescapeMount(m.source);
    m.superOptions = unescapeMount(m.superOptions);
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

bool keepsVolumeTrash(const MountEntry& m) {
  static constexpr std::array<std::string_view, 4> memoryOrImage = {"tmpfs", "ramfs", "overlay", "squashfs"};
  for (auto t : memoryOrImage)
    if (t == m.fsType) return false;
  if (isPseudoFileSystem(m.fsType)) return false;
  // A mount of the whole file system qualifies before its type is looked at.
  if (m.root == "/") return true;
  if (m.fsType != "btrfs") return false;
  // "subvol=" names the subvolume the mount shows; a bind mount of a folder in it shows more.
  std::string_view opts = m.superOptions;
  // Walks the comma-separated options; the first subvol= decides, e.g. "rw,subvol=/@home" with
  // root "/@home" is true, while a bind mount with root "/@home/pics" is false.
  for (size_t at = 0; at <= opts.size();) {
    const size_t end = std::min(opts.find(',', at), opts.size());
    const std::string_view opt = opts.substr(at, end - at);
    if (opt.substr(0, 7) == "subvol=") return opt.substr(7) == m.root;
    at = end + 1;
  }
  // A btrfs mount whose root is not "/" and whose options name no subvolume does not qualify.
  return false;
}

}  // namespace fd

#pragma once
// The mount table of this process, as /proc/self/mountinfo lists it.
#include <string>
#include <string_view>
#include <vector>

namespace fd {

struct MountEntry {
  unsigned major = 0, minor = 0;  // the device number its files report (st_dev)
  std::string root;               // the folder of the file system mounted here ("/" for all of it)
  std::string mountPoint;
  std::string fsType;
  std::string source;
  std::string superOptions;       // the file system's own options ("rw,subvol=/@home")
};

// Every mount, in the kernel's order; empty when the table cannot be read.
std::vector<MountEntry> readMounts();

// Kernel pseudo file systems: views of the kernel's own state (processes, devices, control
// groups, tracing), never anybody's photos, and some of them endless or costly to read; and
// the automounter's placeholder folders, where entering a name mounts a share (a file system
// it has mounted already is of its own type and not counted here).
bool isPseudoFileSystem(std::string_view fsType);

// Whether files on this mount may go to a Trash at its top, one that the desktop's Trash view
// lists and restores from: a file system of a disk or a share mounted from its own top. Not
// memory or image file systems (tmpfs, ramfs, overlay, squashfs) nor pseudo ones, and not a
// folder bind-mounted elsewhere, whose mount root is that folder; a btrfs subvolume mounted on
// its own is a volume (its root is the subvolume it names).
bool keepsVolumeTrash(const MountEntry& m);

}  // namespace fd

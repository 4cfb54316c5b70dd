#pragma once
// Whether a found file is still, on disk, the file the scan saw.
#include <string>
#include <vector>

#include "scan/records.h"

namespace fd {

enum class OnDisk { Unchanged, Changed, Gone, Unreachable };

// Compares an entry as the system shows it now, links not followed, with what the scan
// recorded: a regular file in the same folder, with the same size, modification time and
// identity (device and inode, or volume and file index, and the change time). Only where the
// system cannot tell a file's identity at all (FAT volumes, cloud files kept online only) do
// type, size and time suffice. A file whose folder is gone is gone too while the volume it
// was on is still there (the folder above is on it); otherwise it is out of reach.
OnDisk judge(const Item& item, const EntryStatus& now);

// The same for what the item's path names now.
OnDisk onDisk(const Item& item);

// A file judged changed that cannot be opened because nothing is there is gone: a FUSE view
// or a network mount can still show, from its cache, a file moved away through another path.
OnDisk unlessGone(const Item& item, OnDisk state);

// Whether the file at the item's path is still the one the scan saw (identity, size,
// modification time; not the change time, which a rename of one of its hard links moves),
// looked at through the file itself, opened: a FUSE view or a network mount can still show a
// file that was moved away through another path.
bool stillThereOpened(const Item& item);

// Two records name the same file on disk (hard links), as far as the system can tell.
bool sameFile(const FileIdentity& a, const FileIdentity& b);

// Which directory entry a path names now: its folder, by identity, and its name as the
// system compares names. Two paths of one entry (through a link, a bind mount, a mapped
// drive) are one copy, not two; where the folder's identity is unknown, the path tells.
struct EntryKey {
  FolderIdentity folder;
  std::string name;
  bool operator==(const EntryKey&) const = default;
};
EntryKey entryKeyOf(const std::string& path);

// Moving one hard link changes the change time seen through the others: each of `links`
// that names the moved file and is otherwise as the scan saw it takes the new time.
void refreshLinks(const FileIdentity& moved, const std::vector<Item*>& links);

}  // namespace fd

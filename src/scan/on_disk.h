#pragma once
// Whether a found file is still, on disk, the file the scan saw.
#include "scan/records.h"

namespace fd {

enum class OnDisk { Unchanged, Changed, Gone, Unreachable };

// Compares what the path names now, links not followed, with what the scan recorded: a
// regular file with the same size, modification time and identity (device and inode, or
// volume and file index, and the change time). Only where the system cannot tell a file's
// identity at all (FAT volumes, cloud files kept online only) do type, size and time suffice.
OnDisk onDisk(const Item& item);

// Two records name the same file on disk (hard links), as far as the system can tell.
bool sameFile(const FileIdentity& a, const FileIdentity& b);

// Moving one hard link changes the change time seen through the others: each of `links`
// that names the moved file and is otherwise as the scan saw it takes the new time.
void refreshLinks(const FileIdentity& moved, const std::vector<Item*>& links);

}  // namespace fd

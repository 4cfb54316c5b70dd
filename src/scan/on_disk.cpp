#include "scan/on_disk.h"

#include "platform/files.h"

namespace fd {

namespace {

bool sameAsRecorded(const Item& item, const EntryStatus& now) {
  return now.type == EntryType::File && now.size == item.Size && now.mtimeNs == item.Mod;
}

}  // namespace

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

OnDisk onDisk(const Item& item) {
  const EntryStatus now = entryStatus(item.Path);
  if (now.presence == Presence::Gone) return OnDisk::Gone;
  if (now.presence == Presence::Unreachable) return OnDisk::Unreachable;
  if (!sameAsRecorded(item, now)) return OnDisk::Changed;
  if (item.Identity.known) return now.identity == item.Identity ? OnDisk::Unchanged : OnDisk::Changed;
  // Nothing recorded of its identity: enough only where the system could not have told it.
  return item.OnlineOnly || !now.identity.known ? OnDisk::Unchanged : OnDisk::Changed;
}

void refreshLinks(const FileIdentity& moved, const std::vector<Item*>& links) {
  for (Item* link : links) {
    if (!sameFile(link->Identity, moved)) continue;
    const EntryStatus now = entryStatus(link->Path);
    if (now.presence == Presence::Here && sameAsRecorded(*link, now) && sameFile(now.identity, moved))
      link->Identity.changeNs = now.identity.changeNs;
  }
}

}  // namespace fd

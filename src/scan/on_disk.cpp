#include "scan/on_disk.h"

#include "core/paths.h"
#include "platform/files.h"
#include "platform/path_key.h"

namespace fd {

namespace {

bool sameAsRecorded(const Item& item, const EntryStatus& now) {
  return now.type == EntryType::File && now.size == item.Size && now.mtimeNs == item.Mod;
}

// The volume the scan found the file on.
std::optional<uint64_t> recordedVolume(const Item& item) {
  if (item.Identity.known) return item.Identity.volume;
  if (item.Folder.known) return item.Folder.volume;
  return std::nullopt;
}

}  // namespace

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

OnDisk judge(const Item& item, const EntryStatus& now) {
  switch (now.presence) {
    case Presence::Unreachable: return OnDisk::Unreachable;
    case Presence::FolderGone: {
      const auto volume = recordedVolume(item);
      return volume && now.nearestVolume == volume ? OnDisk::Gone : OnDisk::Unreachable;
    }
    case Presence::Gone:
    case Presence::Here: break;
  }
  // Another folder at the folder's path: on another volume, the one the file was on is not
  // mounted there (any more); on the same volume, the file is not where the user saw it.
  if (item.Folder.known && now.folder.known && now.folder != item.Folder)
    return now.folder.volume != item.Folder.volume ? OnDisk::Unreachable : OnDisk::Changed;
  if (now.presence == Presence::Gone) return OnDisk::Gone;
  if (!sameAsRecorded(item, now)) return OnDisk::Changed;
  if (item.Identity.known) return now.identity == item.Identity ? OnDisk::Unchanged : OnDisk::Changed;
  // Nothing recorded of its identity: enough only where the system could not have told it.
  return item.OnlineOnly || !now.identity.known ? OnDisk::Unchanged : OnDisk::Changed;
}

OnDisk onDisk(const Item& item) { return judge(item, entryStatus(item.Path)); }

OnDisk unlessGone(const Item& item, OnDisk state) {
  if (state != OnDisk::Changed) return state;
  bool gone = false;
  return !openedStatus(item.Path, &gone) && gone ? OnDisk::Gone : state;
}

bool stillThereOpened(const Item& item) {
  const auto now = openedStatus(item.Path);
  if (!now || now->isDir || now->size != item.Size || now->mtimeNs != item.Mod) return false;
  if (!item.Identity.known || !now->identity.known) return true;
  return now->identity.volume == item.Identity.volume && now->identity.index == item.Identity.index;
}

EntryKey entryKeyOf(const std::string& path) {
  const std::string clean = cleanPath(path);
  const FolderIdentity folder = folderIdentityOf(dirName(clean));
  if (!folder.known) return {{}, pathKey(clean)};
  return {folder, pathKey(baseName(clean))};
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

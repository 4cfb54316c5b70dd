#pragma once
// Reading files and asking for their status. Paths are UTF-8 text on every platform.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fd {

// Which file an entry is, and when its content or attributes last changed. Together with the
// size and the modification time it tells a file that is still the same from one that was
// rewritten (even with its time set back), replaced or renamed.
struct FileIdentity {
  uint64_t volume = 0;   // the device (Linux) or the volume serial number (Windows)
  uint64_t index = 0;    // the inode (Linux) or the file index (Windows)
  int64_t changeNs = 0;  // the status change time (Linux) or change time (Windows)
  bool known = false;    // false where the system cannot tell all three
  bool operator==(const FileIdentity&) const = default;
};

// Which folder an entry lies in: the same folder reached through two paths (a link, a bind
// mount, a mapped drive) has one identity. Change times play no part: a folder changes with
// every file added to it.
struct FolderIdentity {
  uint64_t volume = 0;  // the device (Linux) or the volume serial number (Windows)
  uint64_t index = 0;   // the inode (Linux) or the file index (Windows)
  bool known = false;   // false where the system reports no file index (some shares)
  bool operator==(const FolderIdentity&) const = default;
};

struct FileStatus {
  bool isDir = false;
  int64_t size = 0;
  int64_t mtimeNs = 0;  // nanoseconds since 1970-01-01 UTC
  // A cloud file kept online only (Windows): reading its content would download it.
  bool onlineOnly = false;
  // Where the status call tells it (Linux); the Windows folder listing does not.
  FileIdentity identity;
};

// Status of the entry a path names, following links; nullopt when it cannot be had.
std::optional<FileStatus> statPath(const std::string& path);

// The identity of the folder a path names, following links; unknown when it cannot be had.
FolderIdentity folderIdentityOf(const std::string& folder);

// The identity of the file a path names, following links, without opening its content;
// nullopt when it cannot be had.
std::optional<FileIdentity> identityOf(const std::string& path);

// The status of the file a path names, read from the file itself, opened (a link in its last
// name not followed): what its file system holds now, where a status query may be answered
// from a cache (a FUSE view or a network mount can show a file moved away for a second or
// more). nullopt when it cannot be opened; then `gone`, when given, says whether that is
// because nothing is there.
std::optional<FileStatus> openedStatus(const std::string& path, bool* gone = nullptr);

// What a path names right now, links not followed: the deletion compares it with what the
// scan saw just before it moves anything.
enum class EntryType { File, Folder, Link, Other };
enum class Presence {
  Here,
  Gone,         // the folder is there and the entry is not
  FolderGone,   // the folder is not there either
  Unreachable,  // the folder cannot be reached, or the entry cannot be examined
};
struct EntryStatus {
  Presence presence = Presence::Unreachable;
  EntryType type = EntryType::Other;
  int64_t size = 0;
  int64_t mtimeNs = 0;
  FileIdentity identity;
  // The folder that holds the entry (Here, Gone), links on the way followed as the walk
  // followed them.
  FolderIdentity folder;
  // FolderGone: the volume of the nearest folder above it that is there, when one is there
  // and can be examined. A folder gone from a volume that is still mounted is gone; one whose
  // volume is not mounted (any more) is out of reach.
  std::optional<uint64_t> nearestVolume;
};
EntryStatus entryStatus(const std::string& path);

// Whether the folder's entries can be listed.
bool canList(const std::string& folder);

enum class OpenResult { Ok, NotFound, Denied, Failed };

// One open file, closed with the object.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  OpenResult open(const std::string& path);
  // Status of the open file.
  std::optional<FileStatus> status() const;
  // Reads up to n bytes at the current position; the count read, 0 at the end, -1 on error.
  int64_t read(void* buf, int64_t n);
  // Reads up to n bytes at an offset, without moving the position.
  int64_t readAt(int64_t offset, void* buf, int64_t n);

 private:
#ifdef _WIN32
  void* h_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// Reads from the current position to the end into `out` (replacing its content but keeping
// its capacity, so a caller can reuse one buffer for many files).
bool readToEnd(InputFile& f, std::vector<uint8_t>& out);

// Reads a whole file into `out`; false when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& out);

}  // namespace fd

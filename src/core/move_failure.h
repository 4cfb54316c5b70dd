#pragma once
// Why a selected copy was not moved to the Trash (the Recycle Bin on Windows), or a moved one
// not put back, and the words the deletion and undo replies give for it. The page recognises each text by the end of its line, so
// the texts are fixed; only the code varies.
#include <cstdint>
#include <string>

namespace fd {

enum class FailureKind {
  Changed,         // the file is not what the scan saw
  Gone,            // its folder is there, the file is not
  Unreachable,     // its folder cannot be reached (an unplugged drive)
  OnlyCopy,        // kept back: the rest of its group is gone or changed
  ResultsChanged,  // the page showed another scan's results
  NoTrash,         // no Trash on that drive
  NoPermission,
  NameTooLong,
  TrashFull,
  DoesNotFit,      // too big for the Recycle Bin, which would have deleted it for good
  Cancelled,
  StillThere,      // the move was reported but the file is still in its place
  NotPutBack,      // another object was moved in the file's stead and could not be put back:
                   // `place` says where it is now
  Protected,       // under a folder the user keeps
  SameFile,        // a copy that stays was this very file through another path (a FUSE view,
                   // a network mount of a local folder): the move took it too, so it went back
  // Putting a moved file back:
  NotInTrash,      // it is no longer in the Trash
  ChangedInTrash,  // what is there is not the file that was moved
  PlaceTaken,      // another file stands at its path
  FolderReplaced,  // its folder is not the one it was in (a link, or someone else's)
  StillInTrash,    // its volume is mounted elsewhere now: `place` says where it is
  NotRestored,     // anything else: `code` is the system's error code
  Other,           // anything else: `code` is the system's error code
};

struct MoveFailure {
  MoveFailure(FailureKind k = FailureKind::Other, uint64_t c = 0) : kind(k), code(c) {}
  MoveFailure(FailureKind k, std::string where) : kind(k), code(0), place(std::move(where)) {}
  FailureKind kind;
  uint64_t code;
  std::string place;
};

// The text of one kind, in the system's own words.
std::string failureText(const MoveFailure& f);

// Whether a file that could not go back may still come back later (its place taken, its
// folder replaced, no permission, its volume out of reach or elsewhere), rather than never
// (gone from the Trash, or changed in it).
bool mayComeBackLater(const MoveFailure& why);

// "name: text", one line of the reply's "fails".
std::string failureLine(const std::string& path, const MoveFailure& f);

}  // namespace fd

#pragma once
// Lenient reading of JSON request bodies into each route's own record: what does not decode
// is left at its zero value, and keys match without regard to letter case (the last of
// several keys that match wins, in the order they were sent).
//
// A body is read from the parser's events straight into the record, never into a parsed
// document; it costs at most a few times its size. A body that is not a JSON object counts
// as nothing sent (every field at zero), and so does one nested deeper than 64 levels, one
// with a text, a number or a run of padding longer than 256 KiB, or one whose lists would
// cost more than 2.5 times the body and 1 MiB in the record.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scan/choices.h"

namespace fd {

// POST /api/scan.
struct ScanRequest {
  std::vector<std::string> Roots;  // "roots": entries that are not texts read as empty text
  int64_t Level = 0;               // "level"
  int64_t MinKB = 0;               // "minKB"
  std::vector<std::string> Keep;   // "keep": roots whose files are never moved
  // "keep" sent as something other than a list (a text, null, an object): what was sent, so
  // that it is refused rather than read as nothing kept.
  std::optional<std::string> KeepNotAList;
  // "formats", "upright", "turns": true or false, absent for false.
  ScanChoices Choices;
  // The first of those keys sent with a value that is neither true nor false, if any.
  std::optional<std::string> BadChoice;
};

// POST /api/delete.
struct DeleteRequest {
  // "ids", in the order sent; entries that are not integers within 64 bits are left out (a
  // stray value must never turn into a valid id).
  std::vector<int64_t> IDs;
  // "paths": the path the page showed for each id. HasPaths says the key was sent at all;
  // PathsValid that it was a list of texts as long as "ids", in which case Paths[i] belongs
  // to IDs[i] (a pair whose id is not an integer is left out of both).
  bool HasPaths = false;
  bool PathsValid = false;
  std::vector<std::string> Paths;
  // "publication": the number of the results the page showed, sent back when they had one.
  std::optional<int64_t> Publication;
};

// POST /api/reveal.
struct RevealRequest {
  int64_t ID = 0;  // "id"
};

ScanRequest readScanRequest(const std::string& body);
DeleteRequest readDeleteRequest(const std::string& body);
RevealRequest readRevealRequest(const std::string& body);

}  // namespace fd

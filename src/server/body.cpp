/*
 * Fills each route's request record from the field values readJsonFields returns for a fixed list
 * of keys, indexed in the order of the specs array. A callback given the values read says, field
 * by field, whether a list's entries are kept, and a body that yields no fields leaves every
 * member of the record at its default.
 */
#include "server/body.h"

#include <array>

#include "server/json_fields.h"

namespace fd {

namespace {

// Keeps the entries of no list.
std::vector<bool> keepNone(const std::vector<FieldValue>&) { return {}; }

// Any value that is not an integer, an absent one included, reads as 0.
int64_t integerOr0(const FieldValue& v) { return v.isInteger ? v.integer : 0; }

}  // namespace

ScanRequest readScanRequest(const std::string& text) {
  static constexpr std::array<FieldSpec, 7> specs{{{"roots", FieldKind::TextList},
                                                    {"level", FieldKind::Integer},
                                                    {"minKB", FieldKind::Integer},
                                                    {"keep", FieldKind::TextList},
                                                    {"formats", FieldKind::Boolean},
                                                    {"upright", FieldKind::Boolean},
                                                    {"turns", FieldKind::Boolean}}};
  const auto fields = readJsonFields(text, specs, [](const std::vector<FieldValue>& v) {
    // Only "roots" and "keep" keep their entries, and each only when it was sent as a list.
    return std::vector<bool>{v[0].isList, false, false, v[3].isList, false, false, false};
  });
  ScanRequest r;
  if (!fields) return r;
  r.Roots = std::move((*fields)[0].texts);
  r.Level = integerOr0((*fields)[1]);
  r.MinKB = integerOr0((*fields)[2]);
  r.Keep = std::move((*fields)[3].texts);
  if ((*fields)[3].present && !(*fields)[3].isList) r.KeepNotAList = std::move((*fields)[3].notAList);
  bool* choice[] = {&r.Choices.formats, &r.Choices.upright, &r.Choices.turns};
  for (size_t i = 0; i < 3; ++i) {
    const FieldValue& v = (*fields)[4 + i];
    if (!v.present) continue;
    // Indices 4 to 6 match the order of choice[]; a value that is not a boolean still sets its
    // choice to false, and only the first such key is named.
    if (!v.isBoolean && !r.BadChoice) r.BadChoice = std::string(specs[4 + i].key);
    *choice[i] = v.isBoolean && v.boolean;
  }
  return r;
}

DeleteRequest readDeleteRequest(const std::string& text) {
  static constexpr std::array<FieldSpec, 3> specs{{{"ids", FieldKind::IntegerList},
                                                    {"paths", FieldKind::TextList},
                                                    {"publication", FieldKind::Integer}}};
  // "paths" counts only as a list of texts as long as "ids".
  auto pathsValid = [](const std::vector<FieldValue>& v) {
    const FieldValue &ids = v[0], &paths = v[1];
    // When "ids" is not a list it counts as length 0, so "paths" is then valid only as an empty
    // list.
    return paths.isList && paths.allTexts && paths.count == (ids.isList ? ids.count : 0);
  };
  auto fields = readJsonFields(text, specs, [&](const std::vector<FieldValue>& v) {
    return std::vector<bool>{true, pathsValid(v), false};
  });
  DeleteRequest r;
  if (!fields) return r;
  FieldValue &ids = (*fields)[0], &paths = (*fields)[1];
  r.HasPaths = paths.present;
  r.PathsValid = pathsValid(*fields);
  r.IDs = std::move(ids.integers);
  if ((*fields)[2].isInteger) r.Publication = (*fields)[2].integer;
  if (!r.PathsValid) return r;
  // The pairs whose id is no integer are left out of both lists.
  size_t kept = 0;
  for (size_t i = 0; i < paths.texts.size(); ++i)
    if (ids.integerAt[i] && kept++ != i) paths.texts[kept - 1] = std::move(paths.texts[i]);
  paths.texts.resize(kept);
  r.Paths = std::move(paths.texts);
  return r;
}

RevealRequest readRevealRequest(const std::string& text) {
  static constexpr std::array<FieldSpec, 1> specs{{{"id", FieldKind::Integer}}};
  const auto fields = readJsonFields(text, specs, keepNone);
  RevealRequest r;
  // A body that yields no fields, or an id that is not an integer, leaves ID at 0.
  if (fields) r.ID = integerOr0((*fields)[0]);
  return r;
}

}  // namespace fd

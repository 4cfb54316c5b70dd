#pragma once
// Reading chosen top-level fields of a JSON object from the parser's events, never through a
// parsed document, so that what a request body costs is bounded by its size:
//   - the body is read twice: once to check it and measure the last occurrence of each
//     field, once to keep the entries of the fields the caller wants, in lists reserved to
//     their exact size;
//   - more than 64 levels of nesting, a run of more than 256 KiB without a new text, number
//     or literal (a long text or number, or padding), or kept entries that would cost more
//     than 2.5 times the body plus 1 MiB make the body count as one that is not JSON.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fd {

inline constexpr int kMaxJsonDepth = 64;
inline constexpr size_t kMaxJsonRun = 256 * 1024;

enum class FieldKind { Integer, Boolean, IntegerList, TextList };

struct FieldSpec {
  std::string_view key;  // matched in any letter case
  FieldKind kind;
};

// What the last occurrence of one field held.
struct FieldValue {
  bool present = false;
  // Integer: the value was an integer within the signed 64-bit range.
  bool isInteger = false;
  int64_t integer = 0;
  // Boolean: the value was true or false, and which.
  bool isBoolean = false;
  bool boolean = false;
  // The lists: the value was a list, and how many entries of any kind it had.
  bool isList = false;
  size_t count = 0;
  // IntegerList: which entries were integers within 64 bits, and (when kept) those values.
  std::vector<bool> integerAt;
  std::vector<int64_t> integers;
  // TextList: whether every entry was a text, the heap bytes the texts need, and (when
  // kept) every entry, those that are not texts as empty text.
  bool allTexts = true;
  size_t textBytes = 0;
  std::vector<std::string> texts;
  // The lists: a value that came instead of a list, as sent: a text's own characters, else
  // its JSON form ("null", "true", "5", "{…}").
  std::string notAList;
};

// Which fields' entries to keep, decided once the body has been measured.
using KeepEntries = std::function<std::vector<bool>(const std::vector<FieldValue>&)>;

// The fields of `specs`, in their order; nullopt when the body is not a JSON object within
// the limits above.
std::optional<std::vector<FieldValue>> readJsonFields(std::string_view body,
                                                      std::span<const FieldSpec> specs,
                                                      const KeepEntries& keep);

}  // namespace fd

#include "server/json_fields.h"

#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>

#include "server/http.h"

namespace fd {

namespace {

using nlohmann::json;

// Walks the body for the parser and reads as its end once a run of characters goes past
// kMaxJsonRun. A run is what the parser's lexer holds at once: it starts again at each
// text, number or literal, and it covers that token and any punctuation and white space
// after it. So neither of the lexer's buffers can grow with the body.
class RunLimited {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  RunLimited(const char* p) : p_(p) {}
  reference operator*() const { return *p_; }
  RunLimited& operator++() {
    step(*p_++);
    return *this;
  }
  RunLimited operator++(int) {
    RunLimited old = *this;
    ++*this;
    return old;
  }
  // Compared with the end of the body: a run too long ends the body there.
  bool operator==(const RunLimited& end) const { return p_ == end.p_ || run_ > kMaxJsonRun; }

 private:
  void step(char c) {
    if (inText_) {
      ++run_;
      if (escaped_)
        escaped_ = false;
      else if (c == '\\')
        escaped_ = true;
      else if (c == '"')
        inText_ = false;
      return;
    }
    if (c == '"') {
      inText_ = true;
      inScalar_ = false;
      run_ = 1;
      return;
    }
    const bool scalar = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        c == '-' || c == '+' || c == '.';
    if (scalar && !inScalar_) run_ = 0;  // a number or a literal begins
    inScalar_ = scalar;
    ++run_;
  }

  const char* p_;
  size_t run_ = 0;
  bool inText_ = false, escaped_ = false, inScalar_ = false;
};

// What the kept entries of one field cost in memory.
size_t keptCost(const FieldSpec& spec, const FieldValue& v) {
  switch (spec.kind) {
    case FieldKind::Integer:
    case FieldKind::Boolean: return 0;
    case FieldKind::IntegerList: {
      size_t ints = 0;
      for (bool b : v.integerAt) ints += b;
      return ints * sizeof(int64_t);
    }
    case FieldKind::TextList: return v.count * sizeof(std::string) + v.textBytes;
  }
  return 0;
}

// The heap block a text of this length takes beyond its string object.
size_t textHeapBytes(size_t length) {
  if (length < sizeof(std::string) / 2) return 0;  // held inside the object
  return (length + 1 + 8 + 15) & ~size_t(15);       // the allocator's header and rounding
}

// The parser's events for one pass over the body. The first pass (`filling` false) notes
// each field's last occurrence; the second keeps the entries of that occurrence for the
// fields the caller chose.
class FieldEvents {
 public:
  FieldEvents(std::span<const FieldSpec> specs, std::vector<FieldValue>& values,
              const std::vector<size_t>* lastOccurrence, const std::vector<bool>* keep)
      : specs_(specs), values_(values), seen_(specs.size(), 0), last_(lastOccurrence), keep_(keep) {}

  const std::vector<size_t>& occurrences() const { return seen_; }

  bool null() { return entry(Kind::Other, 0, nullptr, "null"); }
  bool boolean(bool b) { return entry(Kind::Boolean, b, nullptr, b ? "true" : "false"); }
  bool number_integer(json::number_integer_t n) { return entry(Kind::Integer, n, nullptr, std::to_string(n)); }
  bool number_unsigned(json::number_unsigned_t n) {
    if (n > uint64_t(std::numeric_limits<int64_t>::max())) return entry(Kind::Other, 0, nullptr, std::to_string(n));
    return entry(Kind::Integer, int64_t(n), nullptr, std::to_string(n));
  }
  bool number_float(json::number_float_t, const json::string_t& s) { return entry(Kind::Other, 0, nullptr, s); }
  bool string(json::string_t& s) { return entry(Kind::Text, 0, &s); }
  bool binary(json::binary_t&) { return entry(Kind::Other); }

  bool start_object(size_t) {
    if (depth_ > 0 && !entry(Kind::Other, 0, nullptr, "{…}")) return false;
    return ++depth_ <= kMaxJsonDepth;
  }
  bool end_object() { return leave(); }

  bool start_array(size_t) {
    if (depth_ == 0) return false;  // a request is an object
    if (depth_ == 1 && field_ >= 0 && isList(specs_[size_t(field_)].kind)) {
      beginList();
    } else if (!entry(Kind::Other)) {
      return false;
    }
    return ++depth_ <= kMaxJsonDepth;
  }
  bool end_array() { return leave(); }

  bool key(json::string_t& k) {
    if (depth_ != 1) return true;
    field_ = -1;
    for (size_t i = 0; i < specs_.size(); ++i)
      if (sameName(k, specs_[i].key)) field_ = int(i);
    if (field_ < 0) return true;
    const size_t f = size_t(field_);
    ++seen_[f];
    if (!filling()) {
      values_[f] = FieldValue{};  // the last occurrence wins
      values_[f].present = true;
    }
    storing_ = filling() && (*keep_)[f] && seen_[f] == (*last_)[f];
    return true;
  }

  bool parse_error(size_t, const std::string&, const json::exception&) { return false; }

 private:
  enum class Kind { Integer, Boolean, Text, Other };

  static bool isList(FieldKind k) { return k == FieldKind::IntegerList || k == FieldKind::TextList; }

  bool filling() const { return last_ != nullptr; }

  void beginList() {
    inList_ = true;
    FieldValue& v = values_[size_t(field_)];
    if (!filling()) {
      v.isList = true;
      return;
    }
    if (!storing_) return;
    if (specs_[size_t(field_)].kind == FieldKind::IntegerList) {
      size_t ints = 0;
      for (bool b : v.integerAt) ints += b;
      v.integers.reserve(ints);
    } else {
      v.texts.reserve(v.count);
    }
  }

  bool leave() {
    if (--depth_ == 1) inList_ = false;
    return true;
  }

  // A value: the field's own when it comes right after its key, else an entry of the
  // field's list when it sits directly in it; anything deeper is passed over.
  bool entry(Kind kind, int64_t n = 0, json::string_t* text = nullptr, std::string_view literal = {}) {
    if (depth_ == 0) return false;  // a request is an object
    if (field_ < 0) return true;
    FieldValue& v = values_[size_t(field_)];
    const FieldKind fk = specs_[size_t(field_)].kind;
    if (depth_ == 1) {
      if (!filling() && fk == FieldKind::Integer && kind == Kind::Integer) {
        v.isInteger = true;
        v.integer = n;
      }
      if (!filling() && (fk == FieldKind::IntegerList || fk == FieldKind::TextList))
        v.notAList = text ? std::string(*text) : std::string(literal);
      if (!filling() && fk == FieldKind::Boolean && kind == Kind::Boolean) {
        v.isBoolean = true;
        v.boolean = n != 0;
      }
      return true;
    }
    if (depth_ != 2 || !inList_) return true;
    if (!filling()) {
      ++v.count;
      if (fk == FieldKind::IntegerList) {
        v.integerAt.push_back(kind == Kind::Integer);
      } else if (kind == Kind::Text) {
        v.textBytes += textHeapBytes(text->size());
      } else {
        v.allTexts = false;
      }
    } else if (storing_) {
      if (fk == FieldKind::IntegerList) {
        if (kind == Kind::Integer) v.integers.push_back(n);
      } else {
        v.texts.emplace_back(kind == Kind::Text ? std::string(*text) : std::string());
      }
    }
    return true;
  }

  std::span<const FieldSpec> specs_;
  std::vector<FieldValue>& values_;
  std::vector<size_t> seen_;
  const std::vector<size_t>* last_;  // set on the second pass
  const std::vector<bool>* keep_;
  int depth_ = 0;
  int field_ = -1;       // the top-level field whose value is being read
  bool inList_ = false;  // directly inside that field's list
  bool storing_ = false;
};

bool parse(std::string_view body, FieldEvents& events) {
  const RunLimited first(body.data()), last(body.data() + body.size());
  return json::sax_parse(first, last, &events);
}

}  // namespace

std::optional<std::vector<FieldValue>> readJsonFields(std::string_view body,
                                                      std::span<const FieldSpec> specs,
                                                      const KeepEntries& keep) {
  std::vector<FieldValue> values(specs.size());
  FieldEvents measure(specs, values, nullptr, nullptr);
  if (!parse(body, measure)) return std::nullopt;

  std::vector<bool> kept = keep(values);
  kept.resize(specs.size(), false);
  size_t cost = 0;
  bool any = false;
  for (size_t i = 0; i < specs.size(); ++i) {
    kept[i] = kept[i] && values[i].isList;
    if (kept[i]) cost += keptCost(specs[i], values[i]);
    any = any || kept[i];
  }
  if (cost > body.size() / 2 * 5 + (size_t(1) << 20)) return std::nullopt;
  if (!any) return values;

  const std::vector<size_t> last = measure.occurrences();
  FieldEvents fill(specs, values, &last, &kept);
  if (!parse(body, fill)) return std::nullopt;  // the same body: cannot fail now
  return values;
}

}  // namespace fd

/*
 * Formats and parses HTTP dates with whole-day arithmetic instead of the C time functions. Reader
 * moves a cursor through the text and fails at the first unexpected character. The three parsers
 * each fill a Fields record, and parseHttpDate tries them in a fixed order. The date is
 * range-checked afterwards and turned into seconds through daysFromCivil, while httpDate goes the
 * other way through civilFromDays.
 */
#include "server/http_date.h"

#include <cstdio>

namespace fd {

namespace {

constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 2000 is a leap year, but 1900 is not.
bool leapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int64_t y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (month 1-12), and
// back; exact for any year, with no time zone or C library involved.
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so February ends the year and its leap day is last. For
  // 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 -
  // 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of daysFromCivil: the day count is shifted to 0000-03-01, split into 146097-day eras,
// and the month is read from the March-based day of year.
void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  m = int(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

// Rounds toward negative infinity. For -1 and 86400, C++ division gives 0 with remainder -1, so
// the result is -1, and one second before 1970 falls on the previous day.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Reads a date left to right; every step fails on anything but what it expects.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool literal(std::string_view t) {
    // substr clamps at the end of the text, so a short tail simply fails to compare, and the
    // cursor moves only on success.
    if (s_.substr(i_, t.size()) != t) return false;
    i_ += t.size();
    return true;
  }
  // On failure the cursor stays put, though `out` may already hold some digits.
  bool digits(size_t n, int& out) {
    if (i_ + n > s_.size()) return false;
    out = 0;
    for (size_t k = 0; k < n; ++k) {
      const char c = s_[i_ + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    i_ += n;
    return true;
  }
  // The index of the name that comes next, or -1.
  template <size_t N>
  int oneOf(const std::string_view (&names)[N]) {
    // Names are tried in order, and the first one present wins.
    for (size_t k = 0; k < N; ++k)
      if (literal(names[k])) return int(k);
    return -1;
  }
  bool time(int& h, int& mi, int& sec) {
    return digits(2, h) && literal(":") && digits(2, mi) && literal(":") && digits(2, sec);
  }
  bool atEnd() const { return i_ == s_.size(); }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

struct Fields {
  int64_t year = 0;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The two forms that begin with the day: "Sun, 06 Nov 1994 08:49:37 GMT" (IMF-fixdate:
// short day names, spaces, four-digit years) and "Sunday, 06-Nov-94 08:49:37 GMT" (RFC 850:
// long day names, dashes, two-digit years).
template <size_t N>
bool dayFirst(std::string_view s, const std::string_view (&days)[N], std::string_view sep, size_t yearDigits,
              Fields& f) {
  Reader r(s);
  int y = 0;
  // The day name must be valid but is never checked against the date.
  if (r.oneOf(days) < 0 || !r.literal(", ") || !r.digits(2, f.day) || !r.literal(sep)) return false;
  // A missing month gives -1 + 1 = 0, which the next line rejects.
  f.month = r.oneOf(kMonths) + 1;
  if (f.month == 0 || !r.literal(sep) || !r.digits(yearDigits, y) || !r.literal(" ") ||
      !r.time(f.hour, f.minute, f.second) || !r.literal(" GMT") || !r.atEnd())
    return false;
  f.year = y;
  return true;
}

bool imfFixdate(std::string_view s, Fields& f) { return dayFirst(s, kDays, " ", 4, f); }

bool rfc850(std::string_view s, Fields& f) {
  if (!dayFirst(s, kLongDays, "-", 2, f)) return false;
  // 94 becomes 1994, and 05 becomes 2005.
  f.year += f.year >= 69 ? 1900 : 2000;
  return true;
}

// "Sun Nov  6 08:49:37 1994"
bool asctime(std::string_view s, Fields& f) {
  Reader r(s);
  int y = 0;
  if (r.oneOf(kDays) < 0 || !r.literal(" ")) return false;
  f.month = r.oneOf(kMonths) + 1;
  if (f.month == 0 || !r.literal(" ")) return false;
  // A one-digit day is padded with a space: "Nov  6" takes a second space and then one digit.
  if (!(r.literal(" ") ? r.digits(1, f.day) : r.digits(2, f.day))) return false;
  if (!r.literal(" ") || !r.time(f.hour, f.minute, f.second) || !r.literal(" ") || !r.digits(4, y) ||
      !r.atEnd())
    return false;
  f.year = y;
  return true;
}

}  // namespace

std::string httpDate(int64_t unixSeconds) {
  const int64_t days = floorDiv(unixSeconds, 86400);
  const int64_t secs = unixSeconds - days * 86400;
  int64_t y;
  int m, d;
  civilFromDays(days, y, m, d);
  // Years outside 0-9999 do not fit the four-digit field, so the result is empty.
  if (y < 0 || y > 9999) return {};
  // Shifts toward positive remainders: day 0 gives 11 % 7 = 4, Thursday, and day -1 gives (-1 +
  // 11) % 7 = 3, Wednesday.
  const int64_t weekday = ((days % 7) + 11) % 7;  // 1970-01-01 was a Thursday
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[weekday].data(), d,
                kMonths[m - 1].data(), int(y), int(secs / 3600), int(secs / 60 % 60), int(secs % 60));
  return buf;
}

std::optional<int64_t> parseHttpDate(std::string_view text) {
  Fields f;
  // Each parser that succeeds sets every field, so leftovers from an earlier failed attempt never
  // survive.
  if (!imfFixdate(text, f) && !rfc850(text, f) && !asctime(text, f)) return std::nullopt;
  // The month is already 1-12, because it came from kMonths. Two-digit fields can still read up to
  // 99, and these checks turn away such values as well as February 29 in a non-leap year.
  if (f.day < 1 || f.day > daysInMonth(f.year, f.month) || f.hour > 23 || f.minute > 59 || f.second > 59)
    return std::nullopt;
  return daysFromCivil(f.year, f.month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
}

}  // namespace fd

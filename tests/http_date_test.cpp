// HTTP dates, read and written the same way on every build, for any year.
#include <gtest/gtest.h>

#include "server/http_date.h"

// The table covers the three accepted forms and valid edges from 1600 to 9999, including a leap
// day. It also covers inputs that must be refused for range, calendar, spacing, letter case or
// form. Each expected value is whole seconds from 1970 UTC, negative before it; the asctime row
// with day 16 is the 06 Nov time plus 10 × 86400.
TEST(HttpDate, TheThreeFormsWithEveryFieldInRange) {
  struct Case {
    const char* text;
    // Held as optional so that a refusal compares equal to nullopt in the same EXPECT_EQ as a
    // parsed value.
    std::optional<int64_t> seconds;  // nullopt: not a date
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Wed Nov 16 08:49:37 1994", 784111777 + 10 * 86400},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
      {"Mon, 01 Jan 1900 00:00:00 GMT", -2208988800},
      {"Wed, 01 Mar 1600 00:00:00 GMT", -11670912000},
      {"Thu, 01 Jan 3001 00:00:00 GMT", 32535216000},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
      {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
      {"Mon, 06 Nov 1994 08:49:37 GMT", 784111777},  // the day's name is not checked
      // Two-digit years: 69-99 are 19xx, 00-68 are 20xx.
      {"Wednesday, 01-Jan-69 00:00:00 GMT", -31536000},
      {"Saturday, 01-Jan-00 00:00:00 GMT", 946684800},
      {"Monday, 31-Dec-68 00:00:00 GMT", 3124137600},
      // Out of range, impossible, or not one of the three forms.
      {"Sun, 06 Nov 1994 08:49:60 GMT", std::nullopt},
      {"Tue, 31 Feb 2100 25:61:61 GMT", std::nullopt},
      {"Mon, 29 Feb 2100 00:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 99999999999 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 10000 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov -994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun,  06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"sun, 06 nov 1994 08:49:37 gmt", std::nullopt},
      {"Sunday, 06-Nov-1994 08:49:37 GMT", std::nullopt},
      {"Sun Nov 6 08:49:37 1994", std::nullopt},
      {"Sun Nov  6 08:49:37 94", std::nullopt},
      {"1994-11-06T08:49:37Z", std::nullopt},
      {"", std::nullopt},
  };
  // Streaming the text names the failing row, since all cases run inside one test.
  for (const auto& c : cases) EXPECT_EQ(fd::parseHttpDate(c.text), c.seconds) << c.text;
}

// Writing uses the fixed four-digit-year form only: 253402300800, one second past the last 9999
// case, is in year 10000 and must come out empty rather than as a five-digit year.
TEST(HttpDate, WrittenAsImfFixdateForFourDigitYears) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {951825600, "Tue, 29 Feb 2000 12:00:00 GMT"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {253402300800, ""},  // year 10000
  };
  // The round trip then walks from a negative start to just below that limit. Each step of 997
  // days plus 3671 seconds shifts the weekday, hour, minute and second, so many field combinations
  // are written and read back.
  for (const auto& [seconds, text] : cases) EXPECT_EQ(fd::httpDate(seconds), text) << seconds;
  // Every date written reads back as itself.
  for (int64_t t = -62167219200; t < 253402300800; t += 86400 * 997 + 3671)
    ASSERT_EQ(fd::parseHttpDate(fd::httpDate(t)), t) << fd::httpDate(t);
}

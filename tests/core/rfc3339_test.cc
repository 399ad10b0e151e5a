// Date-times as the daemon writes them: the instant each names, and the
// dates that do not exist. The shapes the reader refuses are tested through
// the peer table's "last seen" suffix (tests/status/peers_test.cc).
#include "core/rfc3339.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(Rfc3339, TheInstantOfEachDateTime) {
  struct Case {
    const char* text;
    int64_t seconds;
    int32_t nanos;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"1969-12-31T23:59:59Z", -1, 0},
      // Century years: 2000 (and 1600, 2400) leap, 1900 and 2100 not.
      {"2000-02-29T00:00:00Z", 951782400, 0},
      {"2000-03-01T00:00:00Z", 951868800, 0},
      {"1900-02-28T23:59:59Z", -2203891201, 0},
      {"1900-03-01T00:00:00Z", -2203891200, 0},
      {"2100-02-28T12:00:00Z", 4107499200, 0},
      {"2100-03-01T00:00:00Z", 4107542400, 0},
      {"1600-02-29T00:00:00Z", -11670998400, 0},
      {"2400-02-29T00:00:00Z", 13574563200, 0},
      {"2024-12-31T23:59:59Z", 1735689599, 0},
      // The ends of the four-digit years; year 0 is a leap year.
      {"0000-01-01T00:00:00Z", -62167219200, 0},
      {"0000-02-29T00:00:00Z", -62162121600, 0},
      {"0000-03-01T00:00:00Z", -62162035200, 0},
      {"0001-01-01T00:00:00Z", -62135596800, 0},
      {"9999-12-31T23:59:59Z", 253402300799, 0},
      // An offset names local time: UTC is that minus the offset.
      {"2024-03-10T13:00:00+02:00", 1710068400, 0},
      {"2024-03-10T05:30:00-05:30", 1710068400, 0},
      {"2024-01-01T00:30:00+01:00", 1704065400, 0},
      {"1970-01-01T00:00:00-00:01", 60, 0},
      // Fractions: scaled to nanoseconds, digits past the ninth dropped,
      // never rounded up into the next second.
      {"1970-01-01T00:00:00.1Z", 0, 100000000},
      {"1970-01-01T00:00:00.000000001Z", 0, 1},
      {"1970-01-01T00:00:00.1234567895Z", 0, 123456789},
      {"1970-01-01T00:00:00.9999999999Z", 0, 999999999},
      {"1969-12-31T23:59:59.5Z", -1, 500000000},
      {"1970-01-01T01:00:00.25+01:00", 0, 250000000},
  };
  for (const auto& c : cases) {
    auto t = orv::parseRfc3339(c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(t->seconds, c.seconds) << c.text;
    EXPECT_EQ(t->nanos, c.nanos) << c.text;
  }
}

TEST(Rfc3339, DatesThatDoNotExist) {
  for (const char* text : {"1900-02-29T00:00:00Z", "2100-02-29T00:00:00Z", "2023-02-29T00:00:00Z",
                           "2000-02-30T00:00:00Z", "2024-04-31T00:00:00Z", "2024-06-31T00:00:00Z",
                           "2024-09-31T00:00:00Z", "2024-11-31T00:00:00Z", "2024-01-32T00:00:00Z",
                           "2024-12-32T00:00:00Z"}) {
    EXPECT_FALSE(orv::parseRfc3339(text).has_value()) << text;
  }
  // Their neighbours do.
  for (const char* text : {"2024-04-30T00:00:00Z", "2024-01-31T00:00:00Z", "2024-08-31T00:00:00Z",
                           "2024-12-31T00:00:00Z", "2024-02-29T00:00:00Z"}) {
    EXPECT_TRUE(orv::parseRfc3339(text).has_value()) << text;
  }
}

}  // namespace

/*
 * Tests the duration text functions with tables in which each case is checked on its own.
 * ParseDuration reads unit strings into a Duration. FormatDuration writes one back in its exact
 * form. HumanDuration writes a short rounded form. The round-trip test checks that formatting and
 * parsing agree with each other.
 */
#include "common/duration.h"

#include <gtest/gtest.h>

namespace common {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Fractions scale by their unit, so "1.5h" is 90 minutes. A repeated unit adds up, so "1h1h" is 2
// hours. The number may start with a dot or carry a sign. Both "us" and the two-byte UTF-8
// spelling give 1000ns.
TEST(DurationTest, ParseTable) {
  struct Case {
    std::string in;
    Duration want;
  };
  const Case cases[] = {
      {"0", Duration(0)},
      {"30m", minutes(30)},
      {"2h30m10s", hours(2) + minutes(30) + seconds(10)},
      {"1.5h", minutes(90)},
      {"-1.5s", -milliseconds(1500)},
      {"+5s", seconds(5)},
      {"300ms", milliseconds(300)},
      {"1us", nanoseconds(1000)},
      {"1\xC2\xB5s", nanoseconds(1000)},
      {".5s", milliseconds(500)},
      {"1h1h", hours(2)},
      {"10ns", nanoseconds(10)},
  };
  for (const Case& c : cases) {
    auto r = ParseDuration(c.in);
    // ASSERT stops the test at the first failure, so r is never dereferenced after a parse error.
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().message();
    EXPECT_EQ(r->count(), c.want.count()) << c.in;
  }
}

// The whole message is compared, including the "time: " prefix and the quoted input. A number that
// is too large for its unit gets the same "invalid duration" text as garbage does.
TEST(DurationTest, ParseErrors) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"abc", "time: invalid duration \"abc\""},
      {"", "time: invalid duration \"\""},
      {"5", "time: missing unit in duration \"5\""},
      {"5x", "time: unknown unit \"x\" in duration \"5x\""},
      {".s", "time: invalid duration \".s\""},
      {"-", "time: invalid duration \"-\""},
      {"9999999999h", "time: invalid duration \"9999999999h\""},
  };
  for (const Case& c : cases) {
    auto r = ParseDuration(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().message(), c.want);
  }
}

// Once a larger unit appears, the smaller units follow even when they are zero ("30m0s"). Below
// one second a single unit is chosen ("250ms"). A fraction of a second is written as decimal
// seconds: 61m5ms gives "1h1m0.005s".
TEST(DurationTest, FormatTable) {
  struct Case {
    Duration in;
    std::string want;
  };
  const Case cases[] = {
      {Duration(0), "0s"},
      {minutes(30), "30m0s"},
      {hours(2) + minutes(30) + seconds(10), "2h30m10s"},
      {hours(1), "1h0m0s"},
      {milliseconds(1500), "1.5s"},
      {milliseconds(250), "250ms"},
      {nanoseconds(1500), "1.5\xC2\xB5s"},
      {nanoseconds(7), "7ns"},
      {-seconds(90), "-1m30s"},
      {minutes(61) + milliseconds(5), "1h1m0.005s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.in), c.want);
}

// Each unit is used until the value reaches two of the next unit: 119s gives "119s" and 120s gives
// "2m"; 47h59m gives "47h" and 48h gives "2d". A second unit is shown only while the first count
// is small: 9m30s keeps its seconds, but 10m30s drops them. A small negative value shows as "0s",
// while -2s is "<invalid>".
TEST(DurationTest, HumanTableAtEveryUnitBoundary) {
  struct Case {
    Duration in;
    std::string want;
  };
  const Case cases[] = {
      {-seconds(2), "<invalid>"},
      {-seconds(1), "0s"},
      {-milliseconds(1500), "0s"},
      {Duration(0), "0s"},
      {seconds(90), "90s"},
      {seconds(119), "119s"},
      {seconds(120), "2m"},
      {minutes(9) + seconds(30), "9m30s"},
      {minutes(10) + seconds(30), "10m"},
      {minutes(179), "179m"},
      {hours(3), "3h"},
      {hours(7) + minutes(59), "7h59m"},
      {hours(47) + minutes(59), "47h"},
      {hours(48), "2d"},
      {hours(24 * 7 + 23), "7d23h"},
      {hours(24 * 9), "9d"},
      {hours(24 * 729), "729d"},
      {hours(24 * 730), "2y"},
      {hours(24 * (365 * 3 + 10)), "3y10d"},
      {hours(24 * 365 * 8), "8y"},
      {hours(24 * (365 * 9 + 100)), "9y"},
  };
  for (const Case& c : cases) EXPECT_EQ(HumanDuration(c.in), c.want) << c.want;
}

TEST(DurationTest, RoundTrip) {
  // "1h0m0.000000001s" shows that a single nanosecond survives the trip through parse and format.
  for (const char* s : {"2h30m10s", "30m0s", "1.5s", "250ms", "0s", "1h0m0.000000001s"}) {
    auto d = ParseDuration(s);
    ASSERT_TRUE(d.ok()) << s;
    EXPECT_EQ(FormatDuration(*d), s);
  }
}

}  // namespace
}  // namespace common

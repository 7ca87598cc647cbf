/*
 * Tests two parsers and one formatter. ParseOperationInfo must accept plain JSON and JSON with
 * backslash-escaped quotes, and must refuse non-objects, values of the wrong type and truncated
 * text. The timestamp tests check formatting against fixed strings, then parse each string back
 * and require the same instant, so the formatter and the parser must agree on the layout.
 */
#include "model/operation_info.h"

#include <gtest/gtest.h>

namespace model {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(OperationInfoTest, DecodesPlainAndEscapedForms) {
  struct Case {
    std::string text;
    OperationStatus want;
  };
  // The lowercase keys in the third case show that keys match regardless of case, and its
  // array-valued Extra key is skipped. A null Operation reads as the empty default, not as an
  // error.
  const Case cases[] = {
      {R"({"Operation":"Create","OperationStartTimestamp":"2024-05-01 13:00:00 +0000 UTC","OperationTimeout":600})",
       {"Create", "2024-05-01 13:00:00 +0000 UTC", 600}},
      {R"({\"Operation\":\"Upgrade\",\"OperationTimeout\":1800})", {"Upgrade", "", 1800}},
      {R"({"operation":"Create","operationtimeout":5,"Extra":[1]})", {"Create", "", 5}},
      {R"({"Operation":null})", {"", "", 0}},
      {R"({})", {"", "", 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    common::Result<OperationStatus> s = ParseOperationInfo(c.text);
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ(s->Operation, c.want.Operation);
    EXPECT_EQ(s->OperationStartTimestamp, c.want.OperationStartTimestamp);
    EXPECT_EQ(s->OperationTimeout, c.want.OperationTimeout);
  }
}

TEST(OperationInfoTest, RefusesMalformedRecords) {
  // A timeout must be a whole JSON number in range. The quoted number, the fraction and
  // 18446744073709551615, the largest 64-bit unsigned value, are each refused.
  const char* cases[] = {
      "",
      "not json",
      R"(["Create"])",
      R"({"Operation":1})",
      R"({"OperationTimeout":"600"})",
      R"({"OperationTimeout":600.5})",
      R"({"OperationTimeout":18446744073709551615})",
      R"({"Operation":"Create")",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(ParseOperationInfo(text).ok()) << text;
  }
}

common::TimePoint At(int64_t secs, int64_t nanos = 0) {
  return common::TimePoint(
      std::chrono::duration_cast<common::TimePoint::duration>(seconds(secs) + nanoseconds(nanos)));
}

TEST(LastObservedTimestampTest, FormatsUtcWithTrimmedFraction) {
  struct Case {
    common::TimePoint t;
    std::string text;
  };
  // The fraction is printed with trailing zeros trimmed and is left out when it is zero: 500000000
  // ns prints as .5, 1000 ns as .000001, and whole seconds print with no dot.
  const Case cases[] = {
      {At(1714571100), "2024-05-01 13:45:00 +0000 UTC"},
      {At(1714571100, 500000000), "2024-05-01 13:45:00.5 +0000 UTC"},
      {At(1714571100, 123456789), "2024-05-01 13:45:00.123456789 +0000 UTC"},
      {At(1714571100, 1000), "2024-05-01 13:45:00.000001 +0000 UTC"},
      {At(0), "1970-01-01 00:00:00 +0000 UTC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLastObservedTimestamp(c.t), c.text);
    common::Result<common::TimePoint> back = ParseLastObservedTimestamp(c.text);
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.error().message();
    EXPECT_EQ(*back, c.t) << c.text;
  }
}

TEST(LastObservedTimestampTest, ParsesOffsetsAndRefusesOtherLayouts) {
  struct Case {
    std::string text;
    common::TimePoint want;
  };
  // The offset is applied to reach UTC, so 15:45 at +0200 and 08:45 at -0500 give the same instant
  // as 13:45 UTC. A tenth fractional digit is accepted and the value is kept to nanoseconds:
  // .1234567891 gives 123456789.
  const Case good[] = {
      {"2024-05-01 15:45:00 +0200 CEST", At(1714571100)},
      {"2024-05-01 08:45:00.25 -0500 EST", At(1714571100, 250000000)},
      {"2024-02-29 00:00:00 +0000 UTC", At(1709164800)},
      {"2024-05-01 13:45:00.1234567891 +0000 UTC", At(1714571100, 123456789)},
  };
  for (const Case& c : good) {
    common::Result<common::TimePoint> t = ParseLastObservedTimestamp(c.text);
    ASSERT_TRUE(t.ok()) << c.text << ": " << t.error().message();
    EXPECT_EQ(*t, c.want) << c.text;
  }
  // Each refused form breaks one part of the layout. The cases are the ISO T and Z form, a missing
  // offset or zone name, a dot with no digits, missing seconds, month 13, hour 24, a leap day in a
  // year without one, trailing text, and a doubled space.
  const char* bad[] = {
      "",
      "2024-05-01T13:45:00Z",
      "2024-05-01 13:45:00 +0000",
      "2024-05-01 13:45:00 UTC",
      "2024-05-01 13:45:00. +0000 UTC",
      "2024-05-01 13:45 +0000 UTC",
      "2024-13-01 13:45:00 +0000 UTC",
      "2023-02-29 13:45:00 +0000 UTC",
      "2024-05-01 24:00:00 +0000 UTC",
      "2024-05-01 13:45:00 +0000 UTC trailing",
      "2024-05-01  13:45:00 +0000 UTC",
  };
  for (const char* text : bad) {
    EXPECT_FALSE(ParseLastObservedTimestamp(text).ok()) << text;
  }
}

}  // namespace
}  // namespace model

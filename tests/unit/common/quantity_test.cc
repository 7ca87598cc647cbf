/*
 * Tests quantity text. ParseQuantityCeil reads decimal or binary suffixes and exponents into whole
 * units, rounding up. Malformed and oversized inputs are refused. FormatBinaryQuantity writes a
 * value with the largest binary suffix that divides it exactly.
 */
#include "common/quantity.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace common {
namespace {

TEST(QuantityTest, ParsesToWholeUnitsRoundingUp) {
  struct Case {
    std::string text;
    int64_t want;
  };
  // Fractions round toward positive infinity: "100m" is 0.1 and gives 1, "1001m" gives 2, and
  // "-1.5" gives -1. A lone upper-case E is the exa suffix, and an E followed by digits is an
  // exponent. Long decimals stay exact, so a value just over 1Ki gives 1025.
  const Case cases[] = {
      {"0", 0},
      {"4Gi", 4294967296},
      {"512Mi", 536870912},
      {"1.5Ki", 1536},
      {"8G", 8000000000},
      {"1k", 1000},
      {"100m", 1},  // a tenth, rounded up
      {"1000m", 1},
      {"1001m", 2},
      {"2e3", 2000},
      {"2E-3", 1},
      {"1E", 1000000000000000000},  // exa, not an exponent
      {"+7", 7},
      {"-1.5", -1},
      {".5", 1},
      {"5.", 5},
      {"7Ei", 8070450532247928832},
      {"0.000000000000000000000000001", 1},
      {"12345678901234567890123n", 12345678901235},
      {"1.00000000000000000000000001Ki", 1025},
  };
  for (const Case& c : cases) {
    Result<int64_t> v = ParseQuantityCeil(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error().message();
    EXPECT_EQ(*v, c.want) << c.text;
  }
}

TEST(QuantityTest, RefusesMalformedAndHugeValues) {
  // The suffixes are case-sensitive ("1gi"). "8Ei" is 8×2^60 = 2^63, and "1e19" is also past the
  // int64 maximum.
  const char* cases[] = {"",     "Gi", "1.2.3", "1 Gi",    "1gi", "1Kb",
                         "abc",  "1e", "1e+",   "1e99999", "8Ei", "10000000000000000000",
                         "1e19", "-"};
  for (const char* text : cases) {
    Result<int64_t> v = ParseQuantityCeil(text);
    ASSERT_FALSE(v.ok()) << text;
    // rfind with position 0 is a prefix check: the message has to begin with "invalid quantity "
    // followed by the quoted input.
    EXPECT_EQ(v.error().message().rfind(std::string("invalid quantity ") + Quote(text), 0), 0u)
        << v.error().message();
  }
}

TEST(QuantityTest, FormatsWithTheLargestExactBinarySuffix) {
  struct Case {
    int64_t value;
    std::string want;
  };
  // A suffix is used only when it divides the value exactly. 1536 is 1.5Ki, so it stays plain.
  // 4589934592 / 1024 = 4482358, which is not a multiple of 1024, so the result ends in Ki. The
  // sign is kept.
  const Case cases[] = {
      {0, "0"},
      {512, "512"},
      {1024, "1Ki"},
      {1536, "1536"},
      {2147483648, "2Gi"},
      {536870912, "512Mi"},
      {4589934592, "4482358Ki"},
      {1152921504606846976, "1Ei"},
      {-2048, "-2Ki"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatBinaryQuantity(c.value), c.want) << c.value;
  }
}

}  // namespace
}  // namespace common

/*
 * Tests FormatFloat and ValueText, which render doubles and JSON values as plain text. Floats use
 * the shortest digits that read back as the same value. ValueText prints null, arrays and objects
 * in a bracketed map and list form.
 */
#include "common/valuetext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace common {
namespace {

TEST(FormatFloatTest, ShortestFormWithExponentOutsideMinusFourToSix) {
  struct Case {
    double in;
    const char* want;
  };
  // Decimal exponents from -4 to 5 print plainly: 123456 stays as it is, but 1234567 becomes
  // "1.234567e+06" and 0.00001 becomes "1e-05". 0.1 + 0.2 needs all 17 digits to read back
  // exactly.
  const Case cases[] = {
      {2.5, "2.5"},
      {-2.5, "-2.5"},
      {3.0, "3"},
      {123456.0, "123456"},
      {1234567.0, "1.234567e+06"},
      {1e6, "1e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},
      {1.5e-300, "1.5e-300"},
      {0.0, "0"},
      {100.25, "100.25"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFloat(c.in), c.want) << c.want;
}

TEST(ValueTextTest, EveryKindOfValue) {
  nlohmann::json nested = {{"b", 2}, {"a", {1, "x"}}};
  struct Case {
    nlohmann::json in;
    const char* want;
  };
  // Strings are printed without quotes, and array items are separated by spaces. Objects print as
  // map[key:value ...] with sorted keys and nested values formatted the same way. The unsigned
  // 64-bit maximum prints exactly.
  const Case cases[] = {
      {nullptr, "<nil>"},
      {true, "true"},
      {-7, "-7"},
      {18446744073709551615ull, "18446744073709551615"},
      {1.5, "1.5"},
      {"text with spaces", "text with spaces"},
      {"", ""},
      {nlohmann::json::array({"a", 1, false}), "[a 1 false]"},
      {nested, "map[a:[1 x] b:2]"},
  };
  for (const Case& c : cases) EXPECT_EQ(ValueText(c.in), c.want) << c.in.dump();
}

TEST(ValueTextTest, OrderedObjectsPrintWithSortedKeys) {
  // z is inserted before a, yet the output is sorted, so insertion order is ignored.
  nlohmann::ordered_json v = {{"z", 1}, {"a", "b"}};
  EXPECT_EQ(ValueText(v), "map[a:b z:1]");
}

}  // namespace
}  // namespace common

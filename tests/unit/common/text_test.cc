/*
 * Tests the string helpers: Quote, which quotes in the Go style; EscapeControls, which makes text
 * safe for terminals; ParseInt and ParseBool, which follow Go's syntax and error wording; and
 * split, join and trim helpers.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(QuoteTest, GoEscapes) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext\ttab\r", "\"line\\nnext\\ttab\\r\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x7f", "\"\\x7f\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},   // printable UTF-8 stays
      {"bad\xff", "\"bad\\xff\""},          // invalid UTF-8 byte
      {"\xC2\x85", "\"\\u0085\""},          // C1 control
      {"\xEF\xBB\xBF", "\"\\ufeff\""},      // byte order mark
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(EscapeControlsTest, TerminalControlsBecomeGoEscapes) {
  struct Case {
    std::string in, keep, want;
  };
  // Unlike Quote, EscapeControls leaves quotes and backslashes alone and touches only control
  // characters. The second argument lists the controls to keep as they are. BEL becomes \a, other
  // bytes use lowercase \x hex, and a lead byte cut off at the end of the text becomes \x as well.
  const Case cases[] = {
      // Ordinary text, UTF-8 and the characters Quote escapes stay as they are.
      {"cluster \"wc-1\" not found: C:\\x", "\n\t", "cluster \"wc-1\" not found: C:\\x"},
      {"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x9A\x80 \xC2\xA0", "\n\t",
       "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x9A\x80 \xC2\xA0"},
      {"", "\n\t", ""},
      // Colour, cursor movement, a window title and a line erased behind a carriage return.
      {"\x1b[31mRED\x1b[0m \x1b]0;pwned\x07", "\n\t", "\\x1b[31mRED\\x1b[0m \\x1b]0;pwned\\a"},
      {"ok\rFAKE\x1b[2K\x1b[1A", "\n\t", "ok\\rFAKE\\x1b[2K\\x1b[1A"},
      {std::string("nul\0\b\f\v\x7f", 8), "\n\t", "nul\\x00\\b\\f\\v\\x7f"},
      // C1 controls written in UTF-8 (CSI, OSC, NEL) and bytes that are not UTF-8.
      {"\xC2\x9B"
       "31m \xC2\x9D"
       "0;t \xC2\x85",
       "\n\t", "\\u009b31m \\u009d0;t \\u0085"},
      {"raw\x9b\xff\xC3", "\n\t", "raw\\x9b\\xff\\xc3"},
      // The layout decides which line breaks stay.
      {"a\nb\tc", "\n\t", "a\nb\tc"},
      {"a\nb\tc", "\n", "a\nb\\tc"},
      {"a\nb\tc", "", "a\\nb\\tc"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.in, c.keep), c.want) << Quote(c.in);
}

TEST(ParseIntTest, Table) {
  struct Case {
    std::string in;
    int bits;
    bool ok;
    int64_t want;
  };
  // bits sets the range, so 2147483648 fails at 32 bits. The prefixes 0x, 0b and 0o are read, and
  // a leading 0 means octal, so "017" is 15 and "08" is refused. A single underscore may sit
  // between digits, but "1__0" and "_1" are refused. A bare prefix "0x" is refused.
  const Case cases[] = {
      {"5", 32, true, 5},         {"-3", 32, true, -3},      {"0x1f", 32, true, 31},
      {"0b101", 32, true, 5},     {"0o17", 32, true, 15},    {"017", 32, true, 15},
      {"1_000", 32, true, 1000},  {"2147483647", 32, true, 2147483647},
      {"-2147483648", 32, true, -2147483648LL},
      {"2147483648", 32, false, 0}, {"abc", 32, false, 0}, {"", 32, false, 0},
      {"1__0", 32, false, 0},     {"_1", 32, false, 0},      {"08", 32, false, 0},
      {"1.5", 32, false, 0},      {"0x", 32, false, 0},      {"99999999999999999999", 64, false, 0},
  };
  for (const Case& c : cases) {
    auto r = ParseInt(c.in, c.bits);
    EXPECT_EQ(r.ok(), c.ok) << c.in;
    // The value is compared only when both the expectation and the result are a success.
    if (r.ok() && c.ok) {
      EXPECT_EQ(*r, c.want) << c.in;
    }
  }
  // The two messages tell a syntax error apart from a value out of range.
  EXPECT_EQ(ParseInt("abc", 32).error().message(),
            "strconv.ParseInt: parsing \"abc\": invalid syntax");
  EXPECT_EQ(ParseInt("3000000000", 32).error().message(),
            "strconv.ParseInt: parsing \"3000000000\": value out of range");
}

TEST(ParseBoolTest, AcceptsGoSpellingsOnly) {
  // Mixed case is accepted only in these exact spellings, so "tRUE" and "yes" are refused.
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(*ParseBool(t)) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_FALSE(*ParseBool(f)) << f;
  for (const char* bad : {"yes", "tRUE", "", "2"}) EXPECT_FALSE(ParseBool(bad).ok()) << bad;
  EXPECT_EQ(ParseBool("yes").error().message(), "strconv.ParseBool: parsing \"yes\": invalid syntax");
}

TEST(TextTest, SplitJoinFieldsTrim) {
  // Split keeps the empty field between two adjacent separators, and an empty input yields one
  // empty element. Fields splits on runs of whitespace and drops the blanks at both ends.
  EXPECT_EQ(Split("a.b..c", "."), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(Split("", "."), (std::vector<std::string>{""}));
  EXPECT_EQ(Fields("  get   CLUSTER_NAME \n"), (std::vector<std::string>{"get", "CLUSTER_NAME"}));
  EXPECT_EQ(Join({"a", "b"}, ", "), "a, b");
  EXPECT_EQ(TrimRightSpace("x \t\n"), "x");
  EXPECT_EQ(TrimSpace("  x y  "), "x y");
  EXPECT_EQ(ReplaceAll("v1.20.1---a---b", "---", "+"), "v1.20.1+a+b");
}

}  // namespace
}  // namespace common

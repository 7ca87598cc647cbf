/*
 * Tests terminal-facing text helpers. They cover how colour is decided from environment variables
 * and whether output is a terminal, and how palettes wrap text in attribute sequences. They also
 * cover how the process-wide text functions follow the palettes set for testing, and how padding
 * and display width count columns. An environment is given as a lookup function, so each case
 * controls exactly which variables exist.
 */
#include "runtime/term.h"

#include <gtest/gtest.h>

#include <map>

namespace runtime {
namespace {

// The map is copied into the lambda. An absent name yields nullopt while a present one yields its
// value, even an empty string, so "set but empty" and "unset" stay distinct cases.
EnvLookup FakeEnv(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Each case checks both decisions from the same environment. The CLI-specific no-colour variable
// turns off only the text decision. A non-empty NO_COLOR or a TERM of exactly "dumb" turns off
// both. Empty values are ignored. TERM=DUMB turns off only the text decision, so the terminal
// decision compares TERM case-sensitively. Without a terminal, both are off whatever the
// environment says.
TEST(ColorDecisionTest, SwitchesAndTerminal) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool tty;
    bool text_color;      // ColorDecision
    bool terminal_color;  // TerminalColorDecision
  };
  const Case cases[] = {
      {"terminal, nothing set", {}, true, true, true},
      {"not a terminal", {}, false, false, false},
      {"QUENOR_CLI_NO_COLOR=1", {{"QUENOR_CLI_NO_COLOR", "1"}}, true, false, true},
      {"QUENOR_CLI_NO_COLOR empty", {{"QUENOR_CLI_NO_COLOR", ""}}, true, true, true},
      {"NO_COLOR=yes", {{"NO_COLOR", "yes"}}, true, false, false},
      {"NO_COLOR empty", {{"NO_COLOR", ""}}, true, true, true},
      {"TERM=dumb", {{"TERM", "dumb"}}, true, false, false},
      {"TERM=DUMB", {{"TERM", "DUMB"}}, true, false, true},
      {"TERM=xterm", {{"TERM", "xterm-256color"}}, true, true, true},
      {"switches off never turn colour on", {{"TERM", "xterm"}}, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ColorDecision(FakeEnv(c.env), c.tty), c.text_color) << c.name;
    EXPECT_EQ(TerminalColorDecision(FakeEnv(c.env), c.tty), c.terminal_color) << c.name;
  }
}

// An enabled palette wraps the text in its attribute sequence followed by the reset sequence; a
// disabled one returns the text unchanged.
TEST(PaletteTest, AttributesOnlyWhenEnabled) {
  Palette on(true), off(false);
  EXPECT_EQ(on.Bold("x"), "\x1b[1mx\x1b[0m");
  EXPECT_EQ(on.Underline("x"), "\x1b[4mx\x1b[0m");
  EXPECT_EQ(on.Red("x"), "\x1b[31mx\x1b[0m");
  EXPECT_EQ(on.Green("x"), "\x1b[32mx\x1b[0m");
  EXPECT_EQ(on.Yellow("x"), "\x1b[33mx\x1b[0m");
  EXPECT_EQ(on.Cyan("x"), "\x1b[36mx\x1b[0m");
  EXPECT_EQ(on.White("x"), "\x1b[37mx\x1b[0m");
  EXPECT_EQ(on.Grey("x"), "\x1b[90mx\x1b[0m");
  EXPECT_EQ(on.BoldWhite("x"), "\x1b[1;37mx\x1b[0m");
  for (const std::string& s : {off.Bold("x"), off.Underline("x"), off.Red("x"), off.Grey("x")}) {
    EXPECT_EQ(s, "x");
  }
}

// The first flag governs Bold, Underline and the colour of the cross mark, and the second governs
// the colour of the info mark, as the two settings show. Each mark is followed by two spaces
// before the text.
TEST(PaletteTest, ProcessWideTextFunctionsFollowTheDecision) {
  SetPalettesForTesting(true, false);
  EXPECT_EQ(Bold("Usage:"), "\x1b[1mUsage:\x1b[0m");
  EXPECT_EQ(Underline("u"), "\x1b[4mu\x1b[0m");
  EXPECT_EQ(WithCrossMark("bad"), "\x1b[31m\u2716\x1b[0m  bad");
  EXPECT_EQ(WithInfoMark("hint"), "\u2139  hint");

  SetPalettesForTesting(false, true);
  EXPECT_EQ(Bold("Usage:"), "Usage:");
  EXPECT_EQ(WithCrossMark("bad"), "\u2716  bad");
  EXPECT_EQ(WithInfoMark("hint"), "\x1b[36m\u2139\x1b[0m  hint");
  // Both palettes are switched off again so that later tests in the process see uncoloured text.
  SetPalettesForTesting(false, false);
}

// Rpad pads to a display width, counting columns rather than bytes, and never shortens longer
// text. TrimRightSpace removes trailing spaces, tabs and newlines but keeps leading ones.
TEST(TextTest, PaddingTrimmingAndPrefix) {
  EXPECT_EQ(Rpad("help", 11), "help       ");
  EXPECT_EQ(Rpad("a-very-long-name", 4), "a-very-long-name");  // never cut
  EXPECT_EQ(Rpad("", 2), "  ");
  EXPECT_EQ(Rpad("\x1b[1mab\x1b[0m", 4), "\x1b[1mab\x1b[0m  ");  // escapes take no column
  EXPECT_EQ(Rpad("日本", 6), "日本  ");                          // wide characters take two
  EXPECT_EQ(TrimRightSpace("text \t\n "), "text");
  EXPECT_EQ(TrimRightSpace("  lead"), "  lead");
  EXPECT_TRUE(BeginsWith("quenor cluster", "quenor "));
  EXPECT_FALSE(BeginsWith("quen", "quenor"));
}

// Display width counts columns: escape sequences (even one cut short) count zero, a combining mark
// adds nothing, CJK characters count two, and an invalid byte counts one.
TEST(TextTest, DisplayWidth) {
  struct Case {
    std::string in;
    size_t want;
  };
  const Case cases[] = {
      {"", 0},
      {"plain", 5},
      {"\x1b[1;31mred\x1b[0m", 3},
      {"caf\xC3\xA9", 4},               // é is one column
      {"e\xCC\x81", 1},                 // e + combining acute
      {"\xE4\xB8\xAD\xE6\x96\x87", 4},  // two CJK characters
      {"\xE2\x94\x9C\xE2\x94\x80", 2},  // tree glyphs "├─"
      {"bad\xff", 4},                   // an invalid byte counts one
      {"\x1b[", 0},                     // a cut escape sequence
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayWidth(c.in), c.want) << c.in;
  // StripAnsi removes only the escape sequences and keeps the multi-byte characters between them
  // intact.
  EXPECT_EQ(StripAnsi("\x1b[90m\xE2\x94\x9C\xE2\x94\x80\x1b[0mname"),
            "\xE2\x94\x9C\xE2\x94\x80name");
}

}  // namespace
}  // namespace runtime

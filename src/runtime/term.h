// Terminal text: the colour decision, ANSI attributes and colours, padding and display width.
// The colour decision is made once per process; a Palette carries it so that rendering code
// never looks at the environment itself.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace runtime {

// Looks up an environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
EnvLookup ProcessEnv();

// Colour for the help layout and the row writer: off when QUENOR_CLI_NO_COLOR or NO_COLOR is set
// to a non-empty value, or TERM is "dumb" in any case; otherwise on exactly when standard output
// is a terminal.
bool ColorDecision(const EnvLookup& env, bool stdout_is_terminal);
bool IsTTYEnabled();  // ColorDecision for this process's environment and standard output

// Colour of terminal output that follows only the common conventions (the cluster tree, the
// information mark): off when NO_COLOR is set to a non-empty value or TERM is "dumb"; otherwise
// on exactly when standard output is a terminal.
bool TerminalColorDecision(const EnvLookup& env, bool stdout_is_terminal);

// ANSI select-graphic-rendition attributes around a text, followed by a reset, when enabled.
class Palette {
 public:
  explicit Palette(bool enabled) : enabled_(enabled) {}
  bool enabled() const { return enabled_; }

  std::string Bold(std::string_view s) const { return Sgr("1", s); }
  std::string Underline(std::string_view s) const { return Sgr("4", s); }
  std::string Red(std::string_view s) const { return Sgr("31", s); }
  std::string Green(std::string_view s) const { return Sgr("32", s); }
  std::string Yellow(std::string_view s) const { return Sgr("33", s); }
  std::string Cyan(std::string_view s) const { return Sgr("36", s); }
  std::string White(std::string_view s) const { return Sgr("37", s); }
  std::string Grey(std::string_view s) const { return Sgr("90", s); }
  std::string BoldWhite(std::string_view s) const { return Sgr("1;37", s); }
  // Any attribute list, e.g. "1;31".
  std::string Sgr(std::string_view codes, std::string_view s) const;

 private:
  bool enabled_;
};

// The process-wide palettes, decided on first use (start-up calls InitTerminal to fix the
// moment): TextPalette follows IsTTYEnabled, TerminalPalette follows TerminalColorDecision.
void InitTerminal();
const Palette& TextPalette();
const Palette& TerminalPalette();
// Tests replace the process-wide decisions; production code never calls this.
void SetPalettesForTesting(bool text_color, bool terminal_color);

// Text functions of the help layout; Bold and Underline use TextPalette.
std::string Bold(std::string_view s);
std::string Underline(std::string_view s);
// Left-aligned in a field of n characters (counted as display columns); longer text is kept.
std::string Rpad(std::string_view s, size_t n);
std::string TrimRightSpace(std::string_view s);
bool BeginsWith(std::string_view s, std::string_view prefix);

// "ℹ  text" with a cyan mark (TerminalPalette) and "✖  text" with a red mark (TextPalette).
std::string WithInfoMark(std::string_view text);
std::string WithCrossMark(std::string_view text);
// The console logger's information line: the marked text and, unless the text ends with one, a
// line break.
void WriteInfoLine(std::ostream& out, std::string_view text);

// Removes ANSI escape sequences (ESC '[' ... final byte).
std::string StripAnsi(std::string_view s);
// Columns the text takes on a terminal: escape sequences take none, wide East Asian characters
// and emoji take two, combining marks none; invalid UTF-8 bytes count one each.
size_t DisplayWidth(std::string_view s);

}  // namespace runtime

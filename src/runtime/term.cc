/*
 * Decides once per process whether colour is on, from the environment and whether standard output
 * is a terminal, and keeps two Palettes for the two decisions. TextPalette and TerminalPalette run
 * Decide before returning, so the decision is made on first use. The rest formats terminal text:
 * SGR wrapping, marks, padding, escape stripping, and DisplayWidth. DisplayWidth counts columns by
 * decoding UTF-8 and checking the wide and combining tables.
 */
#include "runtime/term.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <ostream>

#include "common/text.h"

namespace runtime {

EnvLookup ProcessEnv() {
  // Each call reads the variable anew and returns a copy of its value.
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

namespace {

bool SetNonEmpty(const EnvLookup& env, const std::string& name) {
  std::optional<std::string> v = env(name);
  // A variable set to "" counts as unset.
  return v.has_value() && !v->empty();
}

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

struct Palettes {
  Palette text{false};
  Palette terminal{false};
};

std::once_flag g_init_once;
Palettes g_palettes;

void Decide() {
  // call_once makes the first caller decide; later changes to the environment or to standard
  // output have no effect.
  std::call_once(g_init_once, [] {
    EnvLookup env = ProcessEnv();
    bool tty = StdoutIsTerminal();
    g_palettes.text = Palette(ColorDecision(env, tty));
    g_palettes.terminal = Palette(TerminalColorDecision(env, tty));
  });
}

}  // namespace

bool ColorDecision(const EnvLookup& env, bool stdout_is_terminal) {
  if (SetNonEmpty(env, "QUENOR_CLI_NO_COLOR") || SetNonEmpty(env, "NO_COLOR")) return false;
  // TERM is compared case-insensitively here, so "DUMB" turns text colour off.
  if (common::ToLower(env("TERM").value_or("")) == "dumb") return false;
  return stdout_is_terminal;
}

bool IsTTYEnabled() { return ColorDecision(ProcessEnv(), StdoutIsTerminal()); }

bool TerminalColorDecision(const EnvLookup& env, bool stdout_is_terminal) {
  if (SetNonEmpty(env, "NO_COLOR")) return false;
  // Unlike ColorDecision, TERM must be exactly "dumb", and QUENOR_CLI_NO_COLOR is not consulted.
  if (env("TERM").value_or("") == "dumb") return false;
  return stdout_is_terminal;
}

std::string Palette::Sgr(std::string_view codes, std::string_view s) const {
  // For codes "1;31" and text "x" the result is ESC "[1;31m", then "x", then ESC "[0m".
  if (!enabled_) return std::string(s);
  std::string out = "\x1b[";
  out += codes;
  out += 'm';
  out += s;
  out += "\x1b[0m";
  return out;
}

void InitTerminal() { Decide(); }

const Palette& TextPalette() {
  Decide();
  return g_palettes.text;
}

const Palette& TerminalPalette() {
  Decide();
  return g_palettes.terminal;
}

void SetPalettesForTesting(bool text_color, bool terminal_color) {
  // Decide runs first so that a later first call of TextPalette or TerminalPalette cannot
  // overwrite the values set here.
  Decide();
  g_palettes.text = Palette(text_color);
  g_palettes.terminal = Palette(terminal_color);
}

std::string Bold(std::string_view s) { return TextPalette().Bold(s); }
std::string Underline(std::string_view s) { return TextPalette().Underline(s); }

std::string Rpad(std::string_view s, size_t n) {
  std::string out(s);
  size_t width = DisplayWidth(s);
  // Padding counts display columns, so Rpad("ab", 5) adds three spaces, and a text of one wide
  // character in a field of 3 gets one.
  if (width < n) out.append(n - width, ' ');
  return out;
}

std::string TrimRightSpace(std::string_view s) { return common::TrimRightSpace(s); }
bool BeginsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

std::string WithInfoMark(std::string_view text) {
  return TerminalPalette().Cyan("\u2139") + "  " + std::string(text);
}

void WriteInfoLine(std::ostream& out, std::string_view text) {
  out << WithInfoMark(text);
  // The check is on the unmarked text; the mark only precedes it.
  if (!text.ends_with('\n')) out << '\n';
  out.flush();
}

std::string WithCrossMark(std::string_view text) {
  return TextPalette().Red("\u2716") + "  " + std::string(text);
}

std::string StripAnsi(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      size_t j = i + 2;
      while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) ++j;
      i = j;  // skip the final byte too (or run off the end of a cut sequence)
      continue;
    }
    out += s[i];
  }
  return out;
}

namespace {

struct Range {
  uint32_t lo, hi;
};

// Characters a terminal draws two columns wide.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
};

// Characters that combine with the previous one and take no column.
constexpr Range kZero[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

// A linear scan of the ranges, each inclusive at both ends.
bool In(const Range* begin, const Range* end, uint32_t cp) {
  for (const Range* r = begin; r != end; ++r) {
    if (cp >= r->lo && cp <= r->hi) return true;
  }
  return false;
}

}  // namespace

size_t DisplayWidth(std::string_view text) {
  // The common case, printable ASCII, takes a column a byte (no escapes, nothing to decode).
  if (std::all_of(text.begin(), text.end(), [](char ch) { return ch >= 0x20 && ch < 0x7F; })) {
    return text.size();
  }
  std::string plain = StripAnsi(text);
  std::string_view s = plain;
  size_t width = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length. A stray continuation byte (0x80 to 0xBF) gets
    // length 0 and, like a sequence cut by the end of the text, counts one column for that byte.
    size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > s.size()) {
      ++width;
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For C3 A9 the code point is (0x03 << 6) | 0x29 = 0xE9, which takes one column.
    uint32_t cp = len == 1 ? c : (c & (0x7F >> len));
    bool valid = true;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!valid) {
      // Only one byte is consumed, so the following bytes are decoded again on their own.
      ++width;
      ++i;
      continue;
    }
    if (cp < 0x20 || cp == 0x7F) {
      // control characters take no column
    } else if (In(std::begin(kZero), std::end(kZero), cp)) {
      // combining
    } else if (In(std::begin(kWide), std::end(kWide), cp)) {
      width += 2;
    } else {
      width += 1;
    }
    i += len;
  }
  return width;
}

}  // namespace runtime

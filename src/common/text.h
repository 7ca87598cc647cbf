// Text helpers shared by every module: Go-style quoting and number parsing (the texts users of
// this CLI family know), trimming, splitting and joining.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace common {

// A double-quoted string with Go escapes, as the %q verb prints it.
std::string Quote(std::string_view s);

// Text from outside (a server's message, an object's name, a condition) made safe to print on a
// terminal: C0 control characters other than those in `keep`, DEL, the C1 controls
// U+0080-U+009F and bytes that are not UTF-8 are written as Go escapes (\x1b, \a, \r, \u009b,
// \xff), so that the text cannot move the cursor, set the window title or hide what follows.
// Everything else, UTF-8 included, passes unchanged. `keep` names the controls the layout
// itself needs: newline and tab for lines of text, newline alone for table cells.
std::string EscapeControls(std::string_view s, std::string_view keep = "\n\t");

// Decodes the UTF-8 sequence at s[i]: the code point and its length in bytes, or {-1, 1} when
// the bytes there are not valid UTF-8 (overlong forms and surrogates included).
std::pair<int32_t, size_t> DecodeRune(std::string_view s, size_t i);

// An ASCII digit (locale-independent, unlike std::isdigit).
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string TrimSpace(std::string_view s);
std::string TrimRightSpace(std::string_view s);
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);
bool Contains(std::string_view s, std::string_view part);
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
// Splits on every occurrence of sep (an empty input gives one empty element).
std::vector<std::string> Split(std::string_view s, std::string_view sep);
// Splits on runs of white space, dropping empty fields.
std::vector<std::string> Fields(std::string_view s);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// Integer parsing with base prefixes (0x, 0o, 0b, leading 0) and underscores, within `bits` bits.
// Errors read `strconv.ParseInt: parsing "x": invalid syntax` or `...: value out of range`.
Result<int64_t> ParseInt(std::string_view s, int bits);
// Accepts 1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False.
Result<bool> ParseBool(std::string_view s);

}  // namespace common

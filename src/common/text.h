// Text helpers shared by every module: Go-style quoting and number parsing (the texts users of
// this CLI family know), trimming, splitting and joining.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace common {

// A double-quoted string with Go escapes, as the %q verb prints it.
std::string Quote(std::string_view s);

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

/*
 * Byte-level string helpers plus Go-compatible quoting, control escaping and integer and boolean
 * parsing. Quote and EscapeControls both walk the input with DecodeRune, so each invalid byte is
 * escaped alone as \xNN and decoding resumes at the next byte. They differ in which code points
 * they escape, and both use GoEscape for how an escape is spelled. The trimming and splitting
 * helpers treat only ASCII space and \t through \r as white space.
 */
#include "common/text.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "fmt/format.h"

namespace common {
namespace {

// Space plus tab, newline, vertical tab, form feed and carriage return (0x09-0x0D); bytes of 0x80
// and above are never space, so UTF-8 text is never trimmed.
bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// Decodes one UTF-8 sequence at s[i]; returns the code point and its length, or -1 when invalid.
std::pair<int32_t, size_t> DecodeRune(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return {c, 1};
  // The lead byte gives the length. 0xC0 and 0xC1 could only start overlong two-byte forms and,
  // like stray continuation bytes 0x80-0xBF, get length 0 and are rejected. Example: C3 A9 gives r
  // = (0xC3 & 0x1F) << 6 | 0x29 = 0xE9, length 2.
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  // Lead bytes from 0xF5 up would encode past U+10FFFF, and a sequence cut off by the end of s is
  // invalid too; every failure reports length 1, so callers step over exactly one byte.
  if (len == 0 || (c >= 0xF5) || i + len > s.size()) return {-1, 1};
  int32_t r = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {-1, 1};
    r = (r << 6) | (byte(i + k) & 0x3F);
  }
  bool overlong = (len == 3 && r < 0x800) || (len == 4 && r < 0x10000);
  bool surrogate = r >= 0xD800 && r <= 0xDFFF;
  if (overlong || surrogate || r > 0x10FFFF) return {-1, 1};
  return {r, len};
}

namespace {

// Code points Go's strconv treats as not printable (beyond the control ranges).
bool IsUnprintable(int32_t r) {
  if (r < 0x20 || r == 0x7F || (r >= 0x80 && r < 0xA0)) return true;
  if (r == 0xA0 || r == 0xAD) return true;
  if (r >= 0x2000 && r <= 0x200F) return r != 0x2010;
  if (r >= 0x2028 && r <= 0x202F) return true;
  if (r >= 0x205F && r <= 0x206F) return true;
  if (r == 0x3000 || r == 0xFEFF) return true;
  if (r >= 0xFFF9 && r <= 0xFFFB) return true;
  if (r >= 0xE000 && r <= 0xF8FF) return true;  // private use
  if ((r & 0xFFFE) == 0xFFFE) return true;      // noncharacters
  return false;
}

// A code point below 0x10000 as Go escapes it inside a quoted string: \a, \n, ... by name, the
// others as \x1b (below 0x80) or \u009b.
std::string GoEscape(int32_t r) {
  static constexpr std::string_view kNamed = "\a\b\f\n\r\t\v";
  static constexpr std::string_view kLetters = "abfnrtv";
  // Only ASCII can have a named escape: find maps '\n' to index 3, whose letter in kLetters is
  // 'n', giving \n.
  size_t named = r < 0x80 ? kNamed.find(static_cast<char>(r)) : std::string_view::npos;
  if (named != std::string_view::npos) return std::string("\\") + kLetters[named];
  return r < 0x80 ? fmt::format("\\x{:02x}", r) : fmt::format("\\u{:04x}", r);
}

// The C0 controls, DEL and the C1 controls: the set EscapeControls escapes, narrower than
// IsUnprintable, so other Unicode passes through unchanged.
bool IsControl(int32_t r) { return r < 0x20 || r == 0x7F || (r >= 0x80 && r < 0xA0); }

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto [r, len] = DecodeRune(s, i);
    // An invalid byte is written as \xNN and only that byte is consumed, so a bad lead byte cannot
    // swallow the valid text after it.
    if (r < 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    if (r == '"') {
      out += "\\\"";
    } else if (r == '\\') {
      out += "\\\\";
    } else if (!IsUnprintable(r)) {
      out.append(s.substr(i, len));
    } else if (r < 0x10000) {
      out += GoEscape(r);
    } else {
      // Code points above the BMP need eight hex digits: the noncharacter U+1FFFF becomes
      // \U0001ffff.
      out += fmt::format("\\U{:08x}", r);
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string EscapeControls(std::string_view s, std::string_view keep) {
  // A byte that passes through as it is: printable ASCII or one of `keep`. NUL is never plain,
  // even if `keep` holds it.
  auto plain = [&](char c) {
    return (c >= 0x20 && c < 0x7F) || (c != '\0' && keep.find(c) != std::string_view::npos);
  };
  // Most text is printable ASCII: nothing to decode, nothing to change.
  size_t first = 0;
  while (first < s.size() && plain(s[first])) ++first;
  // Nothing needs escaping, so the input is returned as a copy without decoding.
  if (first == s.size()) return std::string(s);

  // The scanned prefix is known to be plain and is copied unchanged; decoding starts at the first
  // byte that is not plain.
  std::string out(s.substr(0, first));
  for (size_t i = first; i < s.size();) {
    auto [r, len] = DecodeRune(s, i);
    if (r < 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
    } else if (IsControl(r) && !(r < 0x80 && plain(static_cast<char>(r)))) {
      out += GoEscape(r);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string TrimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string TrimRightSpace(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && IsSpace(s[e - 1])) --e;
  return std::string(s.substr(0, e));
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  // Each byte goes through std::tolower as unsigned char, because passing a negative char value is
  // undefined behavior.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool EndsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }
bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty pattern would match at every position without advancing, so the input is returned
  // unchanged.
  if (from.empty()) return std::string(s);
  std::string out;
  size_t pos = 0;
  // Matches are replaced left to right without overlap, resuming after each match: "aaa" with "aa"
  // -> "b" gives "ba".
  for (size_t hit; (hit = s.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(s.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(s.substr(pos));
  return out;
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> parts;
  if (sep.empty()) {
    // With an empty separator every byte becomes its own element, so UTF-8 characters are split
    // into bytes and an empty input gives no elements.
    for (char c : s) parts.emplace_back(1, c);
    return parts;
  }
  size_t pos = 0;
  for (size_t hit; (hit = s.find(sep, pos)) != std::string_view::npos; pos = hit + sep.size()) {
    parts.emplace_back(s.substr(pos, hit - pos));
  }
  // The text after the last separator is always added, so "a,b," split on "," gives a, b and an
  // empty string.
  parts.emplace_back(s.substr(pos));
  return parts;
}

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    // The check drops the empty run left when the input ends in white space.
    if (i > start) fields.emplace_back(s.substr(start, i - start));
  }
  return fields;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

Result<int64_t> ParseInt(std::string_view input, int bits) {
  auto syntax = [&] {
    return Error(fmt::format("strconv.ParseInt: parsing {}: invalid syntax", Quote(input)));
  };
  auto range = [&] {
    return Error(fmt::format("strconv.ParseInt: parsing {}: value out of range", Quote(input)));
  };
  std::string_view s = input;
  if (s.empty()) return syntax();
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  bool prefixed = false;
  // A leading 0 followed by anything but x, o or b means octal: "0755" is 493. A lone "0" is too
  // short for this branch and stays decimal.
  if (s.size() >= 2 && s[0] == '0') {
    char p = static_cast<char>(std::tolower(static_cast<unsigned char>(s[1])));
    if (p == 'x' || p == 'o' || p == 'b') {
      base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      s.remove_prefix(2);
      prefixed = true;
    } else {
      base = 8;
      s.remove_prefix(1);
      prefixed = true;
    }
  }
  // Underscores may only separate digits; a base prefix counts as a digit.
  bool last_underscore = !prefixed;
  bool any_digit = false;
  uint64_t value = 0;
  // For bits = 8 the limit is 128: positive values must stay below it, and negative ones may reach
  // it, giving -128..127. bits must be 1 to 64 for the shift to be defined.
  const uint64_t limit = uint64_t{1} << (bits - 1);
  bool overflow = false;
  for (char c : s) {
    if (c == '_') {
      if (last_underscore) return syntax();
      last_underscore = true;
      continue;
    }
    last_underscore = false;
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    else return syntax();
    // A character valid only in a higher base, such as '8' in octal or 'g' in hex, is a syntax
    // error, not the end of the number.
    if (d >= base) return syntax();
    any_digit = true;
    // On overflow the value stops growing but scanning goes on, so a later bad character still
    // gives a syntax error instead of the range error.
    if (value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / base) {
      overflow = true;
    } else {
      value = value * base + static_cast<uint64_t>(d);
    }
  }
  if (last_underscore && !s.empty()) return syntax();
  if (!any_digit && !(prefixed && base == 8 && s.empty())) return syntax();
  if (overflow || value > (negative ? limit : limit - 1)) return range();
  // Negation is done in unsigned arithmetic, so a magnitude of 2^63 becomes INT64_MIN without
  // signed overflow.
  if (negative) return static_cast<int64_t>(0 - value);
  return static_cast<int64_t>(value);
}

Result<bool> ParseBool(std::string_view s) {
  // Only these exact spellings count; anything else, such as "yes" or " true" with a space, is a
  // syntax error.
  static const char* const kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* t : kTrue)
    if (s == t) return true;
  for (const char* f : kFalse)
    if (s == f) return false;
  return Error(fmt::format("strconv.ParseBool: parsing {}: invalid syntax", Quote(s)));
}

}  // namespace common

#include "common/quantity.h"

#include <limits>

#include "common/text.h"
#include "fmt/format.h"

namespace common {
namespace {

using Wide = unsigned __int128;

constexpr Wide kMax = static_cast<Wide>(std::numeric_limits<int64_t>::max());
// Twenty significant digits are kept: enough to round any 64-bit result exactly, and small
// enough that a binary suffix (at most 1024^6) cannot overflow 128 bits.
constexpr Wide kMantissaLimit = static_cast<Wide>(10000000000000000000ULL);

struct Suffix {
  std::string_view text;
  int binary;   // power of 1024
  int decimal;  // power of 10
};

constexpr Suffix kSuffixes[] = {
    {"Ki", 1, 0}, {"Mi", 2, 0}, {"Gi", 3, 0}, {"Ti", 4, 0}, {"Pi", 5, 0}, {"Ei", 6, 0},
    {"n", 0, -9}, {"u", 0, -6}, {"m", 0, -3}, {"", 0, 0},   {"k", 0, 3},  {"M", 0, 6},
    {"G", 0, 9},  {"T", 0, 12}, {"P", 0, 15}, {"E", 0, 18},
};

Error Invalid(std::string_view text, std::string_view why) {
  return Error(fmt::format("invalid quantity {}: {}", Quote(text), why));
}

}  // namespace

Result<int64_t> ParseQuantityCeil(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // The number: digits with at most one dot, at least one digit.
  Wide mantissa = 0;
  int exponent = 0;  // power of ten applied to the mantissa
  bool any_digit = false, seen_dot = false, too_precise = false;
  size_t i = 0;
  for (; i < s.size() && (IsDigit(s[i]) || s[i] == '.'); ++i) {
    if (s[i] == '.') {
      if (seen_dot) return Invalid(text, "more than one decimal point");
      seen_dot = true;
      continue;
    }
    any_digit = true;
    if (mantissa >= kMantissaLimit) {  // a digit past the twentieth: keep only its weight
      if (!seen_dot) ++exponent;
      if (s[i] != '0') too_precise = true;
      continue;
    }
    mantissa = mantissa * 10 + static_cast<Wide>(s[i] - '0');
    if (seen_dot) --exponent;
  }
  if (!any_digit) return Invalid(text, "no number");
  std::string_view suffix = s.substr(i);
  int binary = 0;
  bool matched = false;
  for (const Suffix& x : kSuffixes) {
    if (x.text == suffix) {
      binary = x.binary;
      exponent += x.decimal;
      matched = true;
      break;
    }
  }
  // Otherwise a decimal exponent ("E" alone and "Ei" are suffixes, matched above).
  if (!matched && suffix.size() > 1 && (suffix[0] == 'e' || suffix[0] == 'E')) {
    std::string_view digits = suffix.substr(1);
    bool minus = false;
    if (digits[0] == '+' || digits[0] == '-') {
      minus = digits[0] == '-';
      digits.remove_prefix(1);
    }
    if (digits.empty() || digits.size() > 4) return Invalid(text, "bad exponent");
    int e = 0;
    for (char c : digits) {
      if (!IsDigit(c)) return Invalid(text, "bad exponent");
      e = e * 10 + (c - '0');
    }
    exponent += minus ? -e : e;
    matched = true;
  }
  if (!matched) return Invalid(text, fmt::format("unknown suffix {}", Quote(suffix)));

  Wide value = mantissa;
  for (int b = 0; b < binary; ++b) value *= 1024;
  bool remainder = too_precise;
  for (; exponent < 0 && value != 0; ++exponent) {
    if (value % 10 != 0) remainder = true;
    value /= 10;
  }
  for (; exponent > 0 && value != 0; --exponent) {
    if (value > kMax) return Invalid(text, "out of range");
    value *= 10;
  }
  // Round towards +infinity: up for positive values, the truncation already does it for
  // negative ones.
  if (remainder && !negative) value += 1;
  if (value > kMax) return Invalid(text, "out of range");
  int64_t out = static_cast<int64_t>(value);
  return negative ? -out : out;
}

std::string FormatBinaryQuantity(int64_t value) {
  static constexpr std::string_view kBinary[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei"};
  size_t power = 0;
  while (value != 0 && value % 1024 == 0 && power + 1 < std::size(kBinary)) {
    value /= 1024;
    ++power;
  }
  return fmt::format("{}{}", value, kBinary[power]);
}

}  // namespace common

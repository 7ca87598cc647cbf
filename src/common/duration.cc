/*
 * Parses and prints Go-style durations. ParseDuration walks the text one number-and-unit term at a
 * time, summing unsigned nanoseconds. It rejects any term or running sum above the int64 maximum.
 * FormatDuration picks ns, µs or ms below one second and an h/m/s form above, trimming trailing
 * fraction zeros through FixedPoint. HumanDuration rounds down to at most two of the coarsest
 * readable units.
 */
#include "common/duration.h"

#include <cstdint>
#include <limits>

#include "common/text.h"
#include "fmt/format.h"

namespace common {
namespace {

// One unit spelling and its length in nanoseconds. Names are matched whole, so "s" never matches
// "ms".
struct Unit {
  std::string_view name;
  uint64_t nanos;
};

constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1000},
    {"\xC2\xB5s", 1000},  // U+00B5 micro sign
    {"\xCE\xBCs", 1000},  // U+03BC Greek mu
    {"ms", 1000 * 1000},
    {"s", 1000 * 1000 * 1000},
    {"m", 60ull * 1000 * 1000 * 1000},
    {"h", 3600ull * 1000 * 1000 * 1000},
};

}  // namespace

Result<Duration> ParseDuration(std::string_view input) {
  const std::string quoted = Quote(input);
  auto invalid = [&] { return Error("time: invalid duration " + quoted); };
  std::string_view s = input;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // "0", with or without a sign, is the only number accepted without a unit; "5" reaches the
  // missing-unit error below.
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();

  // The sum stays unsigned but is capped at the int64 maximum, so negating it at the end cannot
  // overflow. The most negative int64 value therefore cannot be parsed.
  const uint64_t max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return invalid();
    uint64_t whole = 0;
    size_t i = 0;
    bool overflow = false;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      // This tests whole * 10 + digit > max without computing it. Remaining digits are still
      // consumed, and the term is then refused.
      if (whole > (max - (s[i] - '0')) / 10)
        overflow = true;
      else
        whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
    }
    if (overflow) return invalid();
    bool had_whole = i > 0;
    // Fraction: keep digits while they still fit, scale them below.
    uint64_t frac = 0;
    double frac_scale = 1;
    bool had_frac = false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      size_t start = i;
      for (; i < s.size() && IsDigit(s[i]); ++i) {
        // Fraction digits that no longer fit are skipped and lose only precision; frac_scale stays
        // 10 to the number of kept digits. For "1.5h": whole 1, frac 5, scale 10, giving 3600e9 +
        // 5 * 3600e9 / 10 = 5400e9 ns.
        if (frac <= (max - 9) / 10) {
          frac = frac * 10 + static_cast<uint64_t>(s[i] - '0');
          frac_scale *= 10;
        }
      }
      had_frac = i > start;
    }
    // "." and ".s" are refused, while ".5s" and "5.s" pass.
    if (!had_whole && !had_frac) return invalid();
    size_t unit_start = i;
    while (i < s.size() && s[i] != '.' && !IsDigit(s[i])) ++i;
    std::string_view unit_name = s.substr(unit_start, i - unit_start);
    if (unit_name.empty()) return Error("time: missing unit in duration " + quoted);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (u.name == unit_name) unit = &u;
    }
    if (unit == nullptr) {
      return Error(fmt::format("time: unknown unit {} in duration {}", Quote(unit_name), quoted));
    }
    // Without a fraction, this check alone keeps value at or below max.
    if (whole > max / unit->nanos) return invalid();
    uint64_t value = whole * unit->nanos;
    if (frac > 0) {
      value += static_cast<uint64_t>(static_cast<double>(frac) *
                                     (static_cast<double>(unit->nanos) / frac_scale));
      if (value > max) return invalid();
    }
    // total and value are each at most max before the addition, so their sum cannot wrap a uint64.
    total += value;
    if (total > max) return invalid();
    s.remove_prefix(i);
  }
  int64_t signed_total = static_cast<int64_t>(total);
  return Duration(negative ? -signed_total : signed_total);
}

namespace {

// Appends v/10^prec with trailing zeros of the fraction (and a lone point) removed.
std::string FixedPoint(uint64_t v, int prec) {
  // For example, v = 1500000 with prec 6 gives whole 1 and frac 500000, which prints as "1.5".
  uint64_t scale = 1;
  for (int i = 0; i < prec; ++i) scale *= 10;
  uint64_t whole = v / scale, frac = v % scale;
  std::string out = std::to_string(whole);
  if (frac != 0) {
    // Zero-padding to prec digits keeps leading fraction zeros: 1005 with prec 3 becomes "1.005".
    std::string digits = fmt::format("{:0{}}", frac, prec);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out;
}

}  // namespace

std::string FormatDuration(Duration d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  bool negative = n < 0;
  // Negating in unsigned arithmetic handles the minimum int64, which gives 2^63.
  uint64_t u =
      negative ? static_cast<uint64_t>(0) - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out;
  if (u < 1000ull * 1000 * 1000) {
    if (u < 1000)
      out = std::to_string(u) + "ns";
    else if (u < 1000 * 1000)
      out = FixedPoint(u, 3) + "\xC2\xB5s";
    else
      out = FixedPoint(u, 6) + "ms";
  } else {
    // For example, 9010e9 ns gives 150 minutes and 10 s. That becomes "10s", then "30m10s", then
    // "2h30m10s". One hour prints as "1h0m0s".
    uint64_t secs_nanos = u % (60ull * 1000 * 1000 * 1000);
    uint64_t minutes = u / (60ull * 1000 * 1000 * 1000);
    out = FixedPoint(secs_nanos, 9) + "s";
    if (minutes > 0) {
      out = std::to_string(minutes % 60) + "m" + out;
      if (minutes >= 60) out = std::to_string(minutes / 60) + "h" + out;
    }
  }
  return negative ? "-" + out : out;
}

std::string HumanDuration(Duration d) {
  using std::chrono::duration_cast;
  // duration_cast truncates toward zero, so -1.9 s becomes -1 s and prints "0s".
  const int64_t seconds = duration_cast<std::chrono::seconds>(d).count();
  if (seconds < -1) return "<invalid>";
  if (seconds < 0) return "0s";
  // Each band keeps one or two units: 570 s gives "9m30s", while 600 s gives "10m".
  if (seconds < 120) return fmt::format("{}s", seconds);
  const int64_t minutes = seconds / 60;
  if (minutes < 10) {
    return seconds % 60 == 0 ? fmt::format("{}m", minutes)
                             : fmt::format("{}m{}s", minutes, seconds % 60);
  }
  if (minutes < 180) return fmt::format("{}m", minutes);
  const int64_t hours = minutes / 60;
  if (hours < 8) {
    return minutes % 60 == 0 ? fmt::format("{}h", hours)
                             : fmt::format("{}h{}m", hours, minutes % 60);
  }
  if (hours < 48) return fmt::format("{}h", hours);
  const int64_t days = hours / 24;
  // Hours below 192 (eight days) print days plus hours, such as "3d5h". Years after that are
  // 365-day blocks of days.
  if (hours < 192) {
    return hours % 24 == 0 ? fmt::format("{}d", days) : fmt::format("{}d{}h", days, hours % 24);
  }
  if (hours < 24 * 365 * 2) return fmt::format("{}d", days);
  const int64_t years = days / 365;
  if (hours < 24 * 365 * 8) {
    return days % 365 == 0 ? fmt::format("{}y", years) : fmt::format("{}y{}d", years, days % 365);
  }
  return fmt::format("{}y", years);
}

}  // namespace common

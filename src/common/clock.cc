/*
 * Supplies the process's real Clock and converts between instants and RFC 3339 text. ParseRFC3339
 * scans a fixed 19-character date-time, then an optional fraction and a zone. It hands the fields
 * to ToTimePoint, which checks ranges, converts through timegm and saturates at the ends of the
 * nanosecond range. SaturatingSub and LongerThanSeconds compare instants and durations using
 * integer arithmetic that cannot overflow.
 */
#include "common/clock.h"

#include <ctime>
#include <thread>
#include <type_traits>

#include "common/text.h"
#include "fmt/format.h"

namespace common {
namespace {

class RealClock : public Clock {
 public:
  TimePoint Now() override { return std::chrono::system_clock::now(); }
  // A zero or negative duration returns at once without sleeping.
  void Sleep(Duration d) override {
    if (d.count() > 0) std::this_thread::sleep_for(d);
  }
};

}  // namespace

Clock& SystemClock() {
  // A function-local static: it is built on the first call, and C++ makes that initialization
  // thread-safe.
  static RealClock clock;
  return clock;
}

std::string FormatRFC3339(TimePoint t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  // Any fraction of a second in t is dropped, because only whole tm fields are printed.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

Result<TimePoint> ParseRFC3339(const std::string& s) {
  int year, month, day, hour, minute, second, consumed = 0;
  // %n records how many characters were consumed. Requiring 19 rejects fields narrower than their
  // width: "2024-1-02T03:04:05Z" matches all six fields but consumes only 18.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                  &second, &consumed) != 6 ||
      consumed != 19) {
    return Error(fmt::format("parsing time {}: not an RFC 3339 time", Quote(s)));
  }
  std::string rest = s.substr(19);
  int64_t nanos = 0;
  if (!rest.empty() && rest[0] == '.') {
    size_t i = 1;
    // The first fraction digit is worth 10^8 ns, and scale reaches 0 after the ninth digit. So
    // ".5" gives 500000000, and any digits past nanoseconds add nothing.
    int64_t scale = 100000000;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
      nanos += (rest[i] - '0') * scale;
      scale /= 10;
    }
    rest = rest.substr(i);
  }
  int offset_minutes = 0;
  if (rest == "Z" || rest == "z") {
    offset_minutes = 0;
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    int oh = std::atoi(rest.substr(1, 2).c_str()), om = std::atoi(rest.substr(4, 2).c_str());
    offset_minutes = (rest[0] == '-' ? -1 : 1) * (oh * 60 + om);
  } else {
    return Error(fmt::format("parsing time {}: not an RFC 3339 time", Quote(s)));
  }
  return ToTimePoint(CivilTime{year, month, day, hour, minute, second, nanos, offset_minutes * 60},
                     s);
}

Result<TimePoint> ToTimePoint(const CivilTime& c, std::string_view text) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The Gregorian rule: 2000 is a leap year, 1900 is not.
  const bool leap = (c.year % 4 == 0 && c.year % 100 != 0) || c.year % 400 == 0;
  const bool in_range = c.month >= 1 && c.month <= 12 && c.day >= 1 &&
                        c.day <= (c.month == 2 && leap ? 29 : kDays[c.month - 1]) && c.hour >= 0 &&
                        c.hour <= 23 && c.minute >= 0 && c.minute <= 59 && c.second >= 0 &&
                        c.second <= 59 && c.offset_seconds > -86400 && c.offset_seconds < 86400;
  if (!in_range) return Error(fmt::format("parsing time {}: value out of range", Quote(text)));
  std::tm tm{};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  // timegm reads tm as UTC, and subtracting the offset turns the written wall time into UTC:
  // 10:00+02:00 becomes 08:00Z.
  const int64_t secs = static_cast<int64_t>(::timegm(&tm)) - c.offset_seconds;
  static_assert(std::is_same_v<TimePoint::duration, std::chrono::nanoseconds>);
  int64_t nanos;
  // Seconds far from 1970, such as year 9999, overflow when scaled to nanoseconds. The sign of
  // secs then picks which end of the range is returned.
  if (__builtin_mul_overflow(secs, int64_t{1000000000}, &nanos) ||
      __builtin_add_overflow(nanos, c.nanos, &nanos)) {
    return secs < 0 ? TimePoint::min() : TimePoint::max();
  }
  return TimePoint(std::chrono::nanoseconds(nanos));
}

Duration SaturatingSub(TimePoint a, TimePoint b) {
  int64_t diff;
  if (__builtin_sub_overflow(a.time_since_epoch().count(), b.time_since_epoch().count(), &diff)) {
    // On overflow, the true difference has the sign of a compared with b, so the matching end of
    // Duration is returned.
    return a > b ? Duration::max() : Duration::min();
  }
  return Duration(diff);
}

bool LongerThanSeconds(Duration d, int64_t seconds) {
  // d as whole seconds (rounded down) and a remainder in [0, 1s): longer exactly when the whole
  // seconds exceed `seconds`, or equal them with something left over. Integer arithmetic only,
  // so no value near the ends of the range overflows.
  constexpr int64_t kNanosPerSecond = 1000000000;
  int64_t whole = d.count() / kNanosPerSecond;
  int64_t rest = d.count() % kNanosPerSecond;
  // C++ division truncates toward zero, so a negative d leaves a negative remainder. This step
  // turns it into a floor: -1.5 s gives whole -1 and rest -5e8, then whole -2 and rest 5e8.
  if (rest < 0) {
    whole -= 1;
    rest += kNanosPerSecond;
  }
  return whole > seconds || (whole == seconds && rest > 0);
}

}  // namespace common

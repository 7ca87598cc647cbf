// Time is injected: waits and pollers take a Clock so tests can run hours of waiting at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/duration.h"
#include "common/error.h"

namespace common {

using TimePoint = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  virtual void Sleep(Duration d) = 0;
};

// The real clock. Thread-safe.
Clock& SystemClock();

// "2006-01-02T15:04:05Z" in UTC, whole seconds (the form Kubernetes objects carry).
std::string FormatRFC3339(TimePoint t);
// Accepts whole or fractional seconds and a "Z" or "+hh:mm" zone.
Result<TimePoint> ParseRFC3339(const std::string& s);

// A calendar date and time of day, as written at a UTC offset.
struct CivilTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int64_t nanos = 0;
  int offset_seconds = 0;  // east of UTC
};
// The instant it names; `text` (what was parsed) goes into the error when a field is out of
// range ("parsing time \"...\": value out of range"). TimePoint counts nanoseconds in 64 bits,
// which covers the years 1678 to 2262: an instant beyond (a year 1600 or 9999 in an object) is
// held as TimePoint::min() or TimePoint::max().
Result<TimePoint> ToTimePoint(const CivilTime& c, std::string_view text);

// a - b, held at the ends of Duration's range (about 292 years either way) instead of
// overflowing, as Go's Time.Sub does.
Duration SaturatingSub(TimePoint a, TimePoint b);

// Whether d is strictly longer than `seconds` seconds; exact for every pair of values, even
// where `seconds` seconds do not fit in a Duration.
bool LongerThanSeconds(Duration d, int64_t seconds);

}  // namespace common

// Time is injected: waits and pollers take a Clock so tests can run hours of waiting at once.
#pragma once

#include <chrono>
#include <string>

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

}  // namespace common

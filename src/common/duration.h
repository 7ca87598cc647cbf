// Durations as the command line takes and prints them: "2h30m10s", "1.5s", "300ms".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/error.h"

namespace common {

using Duration = std::chrono::nanoseconds;

// Parses a signed sequence of decimal numbers, each with an optional fraction and a unit
// (ns, us, µs, ms, s, m, h), e.g. "2h45m" or "-1.5h". Errors read `time: invalid duration "x"`.
Result<Duration> ParseDuration(std::string_view s);

// The shortest exact form: "0s", "1h0m0s", "2h30m10s", "1.5s", "250ms", "1µs".
std::string FormatDuration(Duration d);
// The rounded-down age people read in tables: "90s", "9m30s", "3h", "9d", "2y30d"; "0s" for
// -1 s and "<invalid>" for anything earlier.
std::string HumanDuration(Duration d);

}  // namespace common

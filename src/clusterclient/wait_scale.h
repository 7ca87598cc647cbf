// Test-only scaling of every wait: QUENOR_TEST_WAIT_SCALE (a factor greater than 0 and at most
// 1, e.g. 0.01) shortens the intervals, time-outs and pauses that the poller and the waits
// sleep or measure, so that end-to-end runs against the simulator finish in seconds. Counters
// of the waits (polls, unchanged polls) are not scaled: a wait takes the same number of polls.
// Unset, empty or out-of-range values mean 1 (no scaling).
#pragma once

#include "common/duration.h"

namespace clusterclient {

inline constexpr char kWaitScaleEnvVar[] = "QUENOR_TEST_WAIT_SCALE";

// The factor a value of the variable gives (nullptr = unset).
double ParseWaitScale(const char* value);
// The factor of this process, read once.
double WaitScale();
// d times the factor, at least one millisecond for a positive d.
common::Duration Scaled(common::Duration d, double scale);

}  // namespace clusterclient

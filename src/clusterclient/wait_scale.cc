/*
 * Reads the test wait factor from the environment and applies it to durations. Parsing falls back
 * to 1 for anything but a whole finite number in (0, 1], WaitScale caches the result for the
 * process, and Scaled multiplies a duration by the factor.
 */
#include "clusterclient/wait_scale.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace clusterclient {

double ParseWaitScale(const char* value) {
  if (value == nullptr || *value == '\0') return 1.0;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(value, &end);
  // Trailing text, as in "0.5s", or an overflow reported through errno also gives 1.
  if (errno != 0 || end == value || *end != '\0' || !std::isfinite(v) || v <= 0 || v > 1) {
    return 1.0;
  }
  return v;
}

double WaitScale() {
  static const double scale = ParseWaitScale(std::getenv(kWaitScaleEnvVar));
  return scale;
}

common::Duration Scaled(common::Duration d, double scale) {
  if (scale == 1.0 || d.count() <= 0) return d;
  // The product is truncated toward zero, so a tiny result is raised to one millisecond; e.g. 60
  // seconds at 0.01 gives 600 milliseconds.
  auto scaled = common::Duration(static_cast<int64_t>(static_cast<double>(d.count()) * scale));
  return std::max<common::Duration>(scaled, std::chrono::milliseconds(1));
}

}  // namespace clusterclient

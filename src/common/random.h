// Random identifiers for names that only need to differ (not for secrets).
#pragma once

#include <cstddef>
#include <string>

namespace common {

// `length` characters drawn uniformly from a-z, A-Z, 0-9 (or a-z, 0-9 when lowercase_only) by
// one generator for the process, seeded once from the time in nanoseconds. Not for secrets.
std::string GenerateRandomID(size_t length, bool lowercase_only);

}  // namespace common

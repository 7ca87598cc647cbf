// Kubernetes resource quantities ("4Gi", "512Mi", "1.5G", "100m", "2e3"): a decimal number
// followed by a binary suffix (Ki Mi Gi Ti Pi Ei), a decimal suffix (n u m k M G T P E) or a
// decimal exponent (e3, E-2).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace common {

// The quantity in whole units, rounded up ("1.5Ki" -> 1536, "100m" -> 1, "-1.5" -> -1).
// Values beyond 64 bits are an error.
Result<int64_t> ParseQuantityCeil(std::string_view text);

// A whole number with the largest binary suffix that divides it exactly: 2147483648 -> "2Gi",
// 536870912 -> "512Mi", 1536 -> "1536", 0 -> "0".
std::string FormatBinaryQuantity(int64_t value);

}  // namespace common

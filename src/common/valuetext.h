// The default text form of a value (the %v verb): how rows, log lines and messages print values
// whose type is only known at run time.
#pragma once

#include <string>

#include "nlohmann/json.hpp"

namespace common {

// A double as %v prints it: the shortest text that reads back to the same value, in exponent
// form when the decimal exponent is below -4 or at least 6 ("1e+06", "0.0001", "2.5"); "NaN",
// "+Inf" and "-Inf" for the special values.
std::string FormatFloat(double v);

// null "<nil>", booleans "true"/"false", numbers in decimal (doubles as FormatFloat), strings as
// they are, arrays "[a b]", objects "map[k:v k2:v2]" with the keys in sorted order.
std::string ValueText(const nlohmann::json& value);
std::string ValueText(const nlohmann::ordered_json& value);

}  // namespace common

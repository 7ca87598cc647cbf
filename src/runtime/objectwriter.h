// The object writer: renders one whole value as JSON or YAML, keeping its field order.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "nlohmann/json.hpp"
#include "runtime/output.h"

namespace runtime {

// Render: "json" and "yaml" as the row writer encodes them; any other format prints
// "Invalid output format: <format>". Headers and rows make no sense for one object: SetKeys,
// MarkDynamicKeys and AddRow print a programming-error line instead.
std::unique_ptr<OutputWriter> NewObjectWriter(std::ostream& out, std::string format,
                                              nlohmann::ordered_json data);

}  // namespace runtime

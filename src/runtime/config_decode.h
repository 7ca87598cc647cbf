// Turns the YAML document of the CLI configuration file (as a JSON value) into a ClientConfig.
// Unknown keys are ignored; a value of the wrong shape is an error naming where it is.
#pragma once

#include "common/error.h"
#include "nlohmann/json.hpp"
#include "runtime/config_types.h"

namespace runtime::config {

// null (an empty document) gives an empty ClientConfig.
common::Result<ClientConfig> DecodeClientConfig(const nlohmann::json& doc);

}  // namespace runtime::config

// The node-pool file of `node-pool set`: one YAML document describing a NodePool. Every key
// must be one the record has (a misspelt key is an error naming it, not a setting silently
// dropped), values must have the record's types, and "name" is required.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/error.h"
#include "ops/options.h"

namespace ops {

// Far above any real node-pool file; a path naming something endless cannot take the memory.
inline constexpr size_t kMaxNodePoolFileBytes = size_t{1} << 20;

// Errors name the key where the document went wrong ("fenrow.numCPUs: expected an integer,
// found a string", `unknown key "replica"`).
common::Result<NodePool> DecodeNodePool(std::string_view yaml);

}  // namespace ops

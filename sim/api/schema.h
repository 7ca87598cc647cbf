// Structural schema checks of custom resources: types and formats, enums, bounds, lengths,
// patterns, required fields, list uniqueness, defaults, and pruning of fields the schema does not
// know (reported so that strict field validation can refuse them).
#pragma once

#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "sim/api/errors.h"

namespace sim::api {

struct SchemaOutcome {
  std::vector<FieldProblem> problems;
  std::vector<std::string> unknown_fields;  // "spec.foo", pruned from the value
};

// Checks the object below the root against an openAPIV3Schema. apiVersion, kind and metadata are
// left alone (metadata has rules of its own). Absent properties with a default get it.
void CheckAgainstSchema(const nlohmann::json& schema, nlohmann::json& object, SchemaOutcome* out);
// Checks one value at `path` (topology variables against their class's schemas).
void CheckValueAgainstSchema(const nlohmann::json& schema, nlohmann::json& value,
                             const std::string& path, SchemaOutcome* out);

}  // namespace sim::api

// Structural schema checks of custom resources: types, enums and required fields, and pruning of
// fields the schema does not know (reported so that strict field validation can refuse them).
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
// left alone (metadata has rules of its own).
void CheckAgainstSchema(const nlohmann::json& schema, nlohmann::json& object, SchemaOutcome* out);

}  // namespace sim::api

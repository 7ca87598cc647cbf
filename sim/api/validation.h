// What the server checks and fills in before an object is stored: metadata rules, the rules of
// the built-in kinds, CustomResourceDefinition rules, and the custom resource schema.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "nlohmann/json.hpp"
#include "sim/api/errors.h"
#include "sim/api/resource.h"

namespace sim::api {

struct Checked {
  std::vector<FieldProblem> problems;       // 422 Invalid when not empty
  std::vector<std::string> unknown_fields;  // pruned; refused under strict field validation
};

// Decoding-level checks that a real server reports as 400 (wrong value types in built-in kinds,
// bad base64 in secrets, kind or apiVersion that does not match the URL).
common::Status CheckDecodable(const ResourceType& t, const nlohmann::json& obj);

// Metadata and kind rules, schema checks and pruning; `obj` is normalised in place (secret
// stringData folded into data, namespace phase, CRD status).
Checked CheckObject(const ResourceType& t, nlohmann::json& obj);

// The problems of an update that its fields had already, unchanged, before it (validation
// ratcheting: an object the schema refuses today can still be updated in its other fields).
std::vector<FieldProblem> Ratchet(std::vector<FieldProblem> problems, const nlohmann::json& old,
                                  const nlohmann::json& now);

// The fields a field selector may name for the kind, besides metadata.name and .namespace.
std::vector<std::string> ExtraSelectableFields(const ResourceType& t);
// The value of a selectable field of an object.
std::string SelectableFieldValue(const nlohmann::json& obj, const std::string& field);

}  // namespace sim::api

// Patch formats the server accepts: JSON merge patch (RFC 7386), JSON patch (RFC 6902, all six
// operations), strategic merge patch for the built-in kinds, and the field sets behind
// server-side apply.
#pragma once

#include <string>

#include "common/error.h"
#include "nlohmann/json.hpp"

namespace sim::api {

// RFC 7386: objects merge recursively, null deletes, anything else replaces.
nlohmann::json MergePatch(const nlohmann::json& target, const nlohmann::json& patch);

// RFC 6902. Errors are worded like the usual Go implementation ("testing value /a failed: test
// failed", "replace operation does not apply: doc is missing key: /a: missing value").
common::Result<nlohmann::json> JsonPatch(const nlohmann::json& target, const nlohmann::json& ops);

// Strategic merge patch for the built-in kinds: like a merge patch, plus the $patch,
// $setElementOrder, $deleteFromPrimitiveList and $retainKeys directives, merging of
// metadata.finalizers (a set) and metadata.ownerReferences (keyed by uid).
common::Result<nlohmann::json> StrategicMergePatch(const nlohmann::json& target,
                                                   const nlohmann::json& patch);

// The fields an applied configuration sets, in the managedFields "FieldsV1" form
// ({"f:spec":{"f:replicas":{}}}); apiVersion, kind, metadata.name and metadata.namespace are
// not counted. Lists count as one field.
nlohmann::json FieldSet(const nlohmann::json& applied);
// Server-side apply for one manager: merges `applied` into `live` (objects recursively, lists and
// scalars replaced) and removes the fields of `previous` (a FieldSet) that `applied` no longer
// sets.
nlohmann::json ApplyMerge(const nlohmann::json& live, const nlohmann::json& applied,
                          const nlohmann::json& previous);

}  // namespace sim::api

// Readers and writers of fields inside a JSON document, for the typed views: they work on any
// part of an object (a list entry, a nested record), not only on a whole kube::Object. The
// common ones are the kube layer's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kube/object.h"

namespace model {

using kube::Json;
using kube::Path;

using kube::BoolField;
using kube::FindField;
using kube::Int64Field;
using kube::RemoveField;
using kube::SetField;
using kube::StringField;

Json* FindMutableField(Json* j, Path path);
// The integer at path as 32 bits; nullopt when missing, not an integer or out of range (the API
// server validates those fields, so that only happens on a corrupted document).
std::optional<int32_t> Int32Field(const Json* j, Path path);
// The array at path, created empty when missing (or replaced when not an array).
Json& ArrayField(Json* j, Path path);

// Entries of the array at path (empty when missing or not an array).
const Json& ArrayOrEmpty(const Json* j, Path path);

}  // namespace model

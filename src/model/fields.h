// Readers and writers of fields inside a JSON document, for the typed views: they work on any
// part of an object (a list entry, a nested record), not only on a whole kube::Object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kube/object.h"

namespace model {

using kube::Json;
using kube::Path;

// The value at path, or nullptr when a step is missing or is not an object.
const Json* FindField(const Json* j, Path path);
Json* FindMutableField(Json* j, Path path);

// The string at path; "" when missing or not a string.
std::string StringField(const Json* j, Path path);
// The integer at path; nullopt when missing or not an integer (or, for the 32-bit form, out of
// range; the API server validates those fields, so that only happens on a corrupted document).
std::optional<int64_t> Int64Field(const Json* j, Path path);
std::optional<int32_t> Int32Field(const Json* j, Path path);
std::optional<bool> BoolField(const Json* j, Path path);

// Sets the value at path, creating intermediate objects (replacing non-objects on the way).
void SetField(Json* j, Path path, Json value);
// Removes the key at the end of path; nothing happens when it is missing.
void RemoveField(Json* j, Path path);
// The array at path, created empty when missing (or replaced when not an array).
Json& ArrayField(Json* j, Path path);

// Entries of the array at path (empty when missing or not an array).
const Json& ArrayOrEmpty(const Json* j, Path path);

}  // namespace model

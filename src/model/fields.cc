/*
 * Derived field helpers built on the kube layer's FindField and SetField: a mutable finder, a
 * range-checked 32-bit integer reader, and two array accessors that either create the array or
 * fall back to an empty one.
 */
#include "model/fields.h"

#include <limits>

namespace model {

Json* FindMutableField(Json* j, Path path) { return const_cast<Json*>(FindField(j, path)); }

std::optional<int32_t> Int32Field(const Json* j, Path path) {
  std::optional<int64_t> v = Int64Field(j, path);
  if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(*v);
}

Json& ArrayField(Json* j, Path path) {
  Json* found = FindMutableField(j, path);
  if (found != nullptr && found->is_array()) return *found;
  SetField(j, path, Json::array());
  return *FindMutableField(j, path);
}

const Json& ArrayOrEmpty(const Json* j, Path path) {
  // A single shared empty array, so the returned reference stays valid after the call returns.
  static const Json kEmpty = Json::array();
  const Json* v = FindField(j, path);
  return v != nullptr && v->is_array() ? *v : kEmpty;
}

}  // namespace model

// The scale subresource of custom resources that declare one: the object seen as an
// autoscaling/v1 Scale (spec.replicas, status.replicas, status.selector), and writes of the
// replica count through it.
#pragma once

#include <string>

#include "common/error.h"
#include "nlohmann/json.hpp"
#include "sim/api/store.h"

namespace sim::api {

// The Scale view of an object of a kind with a scale subresource.
nlohmann::json ScaleOf(const ResourceType& t, const nlohmann::json& obj);

// Reads the object, applies `change` to its Scale view (a replacement Scale for PUT, a patch
// otherwise), and writes the new replica count back (a resourceVersion in the resulting Scale is
// a precondition). Returns the new Scale.
common::Result<nlohmann::json> WriteScale(Store& store, const ResourceType& t,
                                          const std::string& ns, const std::string& name,
                                          const std::string& method, PatchType patch_type,
                                          const std::string& body, const WriteOptions& opts);

}  // namespace sim::api

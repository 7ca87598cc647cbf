// Topology variables of one machine deployment: its own override of a variable, falling back to
// the cluster-wide value. An override equal to the cluster-wide value is not kept, so a pool
// that matches the cluster again follows later changes of the cluster-wide value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"
#include "kube/object.h"
#include "model/cluster.h"

namespace model {

// The override of `name` of machine deployment `index`, else the cluster-wide variable of that
// name, else JSON null. `index` must name an entry of the topology's machine deployments.
kube::Json GetMDVariable(const Cluster& cluster, size_t index, std::string_view name);

// Stores `value` for machine deployment `index`. The cluster-wide variable is made to exist
// first (value {} for an object, [] for a list, null otherwise); when `value` then encodes the
// same as the cluster-wide value the entry's override is removed, else it is set. Fails only
// when the value cannot be encoded (text that is not UTF-8).
common::Status SetMDVariable(Cluster* cluster, size_t index, const std::string& name,
                             const kube::Json& value);

}  // namespace model

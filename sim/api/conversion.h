// Version conversion of custom resources served in several versions. The store keeps each kind
// in one version (its CRD's storage version); a converter per group and kind turns an object of
// one served version into another, hub and spoke: every version converts to and from the kind's
// hub version. Objects are converted when they are read out at a version and when they are
// written in at one; kinds without a converter convert as "None" (only apiVersion changes).
//
// A converted object is pruned by the target version's schema, as the server prunes what a
// conversion returns. What the target version cannot hold travels in a conversion-data
// annotation of the converted object, from which the next conversion restores exactly the fields
// its own mapping would lose:
//   - Cluster API kinds: the hub object on the spoke ("cluster.x-k8s.io/conversion-data"), so
//     hub -> spoke -> hub loses nothing;
//   - the platform's own kinds: the source on the converted object, both ways
//     (RunGroup + "/conversion-data").
#pragma once

#include "common/error.h"
#include "nlohmann/json.hpp"
#include "sim/api/resource.h"

namespace sim::api {

// Converts `obj` (a document of `to`'s group and kind, its apiVersion naming the version it is
// at) to the version of `to`. `types` gives the schemas and the versions references are
// written at. Fails (500) when a converter cannot read what it is given.
common::Result<nlohmann::json> ConvertObject(const TypeRegistry& types, nlohmann::json obj,
                                             const ResourceType& to);

}  // namespace sim::api

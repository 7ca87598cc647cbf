// The CustomResourceDefinition manifests built into the program (from sim/crds), one per API
// group; a new cluster is seeded with them.
#pragma once

#include <string_view>
#include <vector>

namespace sim::api {

struct BundledManifest {
  std::string_view group;
  std::string_view yaml;  // one or more CRD documents
};

const std::vector<BundledManifest>& BundledCrdManifests();

}  // namespace sim::api

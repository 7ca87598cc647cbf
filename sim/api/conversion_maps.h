// The parts converters are made of: tables of field maps between a kind's hub version and a
// spoke version, applied one way or the other, and the converters of each API group.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "nlohmann/json.hpp"
#include "sim/api/resource.h"

namespace sim::api::conversion {

struct Context {
  const TypeRegistry& types;
  std::string spoke_version;  // the spoke side of this conversion
  std::string ns;             // the object's namespace ("" for cluster-scoped kinds)
};

// Turns a value of one side into the other side's form.
using Transform =
    std::function<common::Result<nlohmann::json>(const nlohmann::json& value, const Context& ctx)>;

// One field that lives at `hub` in the hub version and at `spoke` in the spoke version. Paths
// are dotted; a "[]" step stands for every element of a list, and the n-th "[]" of one path
// pairs with the n-th of the other. A field map moves the value, through the transform of the
// direction when there is one, or through the nested table (paths relative to the value).
struct FieldMap {
  std::string hub;
  std::string spoke;
  Transform to_spoke;
  Transform to_hub;
  const std::vector<FieldMap>* nested = nullptr;
};

// Applies a table to a copy of `src`: every mapped field leaves its place (objects it leaves
// empty go too) and arrives at the other side's place. Fields without a map stay where they are.
common::Result<nlohmann::json> ApplyFieldMaps(const std::vector<FieldMap>& maps,
                                              const nlohmann::json& src, bool to_spoke,
                                              const Context& ctx);

// Where a converted object keeps what its version cannot hold.
enum class DataPolicy {
  kHubOnSpoke,  // hub -> spoke stores the hub; spoke -> hub restores from it
  kBothWays,    // every conversion stores its source; the next restores from it
};

struct KindConverter {
  std::string group;
  std::string kind;
  std::string hub;
  DataPolicy policy = DataPolicy::kHubOnSpoke;
  std::string annotation;  // the conversion-data annotation
  // The field maps between the hub and every spoke version...
  const std::vector<FieldMap>* fields = nullptr;
  // ...or a whole conversion of its own (object, target version), annotations included.
  std::function<common::Result<nlohmann::json>(nlohmann::json, const std::string&)> custom;
};

// Converters per API group (conversion_capi.cc, conversion_run.cc).
const std::vector<KindConverter>& CapiConverters();
const std::vector<KindConverter>& RunConverters();

// Transforms shared by the groups' tables.
// Whole seconds (hub) <-> a duration text such as "10m0s" (spoke).
Transform SecondsToDuration();
Transform DurationToSeconds();

}  // namespace sim::api::conversion

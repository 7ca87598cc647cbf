// The platform's own kinds served in several versions. MostriKubernetesRelease converts as the
// data model defines it (model/conversion.h); MostriKubernetesCluster v1alpha3 has no
// spec.distribution (the release reference says it all) and node pools with a failure domain,
// which v1alpha2 (the storage version) lacks: each keeps the other's fields in the
// conversion-data annotation.
#include "kube/object.h"
#include "model/conversion.h"
#include "model/groups.h"
#include "model/labels.h"
#include "sim/api/conversion_maps.h"

namespace sim::api::conversion {
namespace {

using nlohmann::json;

const std::vector<FieldMap>& Identity() {
  static const std::vector<FieldMap> maps;
  return maps;
}

}  // namespace

const std::vector<KindConverter>& RunConverters() {
  static const std::vector<KindConverter> converters = [] {
    KindConverter release;
    release.group = model::RunGroup;
    release.kind = "MostriKubernetesRelease";
    release.hub = "v1alpha3";
    release.custom = [](json obj, const std::string& to) -> common::Result<json> {
      auto r = model::ConvertMostriKubernetesRelease(kube::Object(std::move(obj)), to);
      if (!r.ok()) return r.error();
      return std::move(r->json());
    };
    KindConverter cluster;
    cluster.group = model::RunGroup;
    cluster.kind = "MostriKubernetesCluster";
    cluster.hub = "v1alpha2";
    cluster.policy = DataPolicy::kBothWays;
    cluster.annotation = model::kConversionDataAnnotation;
    cluster.fields = &Identity();
    return std::vector<KindConverter>{release, cluster};
  }();
  return converters;
}

}  // namespace sim::api::conversion

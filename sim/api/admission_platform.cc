// The platform's own webhook on Clusters: a topology version names a Kubernetes release by its
// version ("v1.31.1+corvane.1-pelmo.1"), never by the release object's name, which writes the
// "+" as "---".
#include "common/text.h"
#include "fmt/format.h"
#include "model/groups.h"
#include "sim/api/admission_rules.h"

namespace sim::api::admission {
namespace {

void ValidateTopologyVersion(Review& r) {
  const nlohmann::json* v = At(r.obj, "spec.topology.version");
  if (v == nullptr || !v->is_string()) return;
  const std::string& text = v->get_ref<const std::string&>();
  if (!common::Contains(text, "---")) return;
  r.Problem("spec.topology.version",
            fmt::format("Invalid value: {}: must be a release version such as {}, not a release "
                        "name (the version writes \"+\" where the name has \"---\")",
                        common::Quote(text), common::Quote(common::ReplaceAll(text, "---", "+"))));
}

}  // namespace

const std::vector<Webhook>& PlatformWebhooks() {
  static const std::vector<Webhook> hooks = {{"cluster.x-k8s.io", "Cluster",
                                              fmt::format("validation.cluster.{}", model::RunGroup),
                                              nullptr, ValidateTopologyVersion}};
  return hooks;
}

}  // namespace sim::api::admission

// Machine health checks of class-based clusters: one MachineHealthCheck per enabled section of
// the topology (the control plane's and each machine deployment's), with the values the section
// leaves out taken from the ClusterClass; a section {enabled: false}, or none where the class
// defines none, means no check. Their status counts the machines they watch.
#include "fmt/format.h"
#include "model/cluster.h"
#include "model/healthcheck.h"
#include "model/labels.h"
#include "sim/controllers/controllers.h"
#include "sim/controllers/util.h"

namespace sim::controllers {

using kube::Json;

namespace {

// The section merged over the class's: the section's own values win, missing ones come from the
// class. nullopt when there is no check.
std::optional<Json> Effective(const Json* section, const Json* from_class) {
  // A section whose view reports it disabled suppresses the check, even when the class defines
  // one.
  bool has_section = section != nullptr && section->is_object();
  if (has_section && !model::HealthCheckSectionView(section).IsEnabled()) return std::nullopt;
  bool has_class = from_class != nullptr && from_class->is_object();
  if (!has_section && !has_class) return std::nullopt;
  // The merge starts from a copy of the class's values. Only keys under "checks" and "remediation"
  // in the section overwrite, one key at a time. For example, class checks {a:1, b:2} with section
  // checks {b:3} give {a:1, b:3}. Other top-level keys of the section are not copied.
  Json out = has_class ? *from_class : Json::object();
  if (has_section) {
    for (const char* part : {"checks", "remediation"}) {
      if (!section->contains(part) || !(*section)[part].is_object()) continue;
      for (const auto& [k, v] : (*section)[part].items()) out[part][k] = v;
    }
  }
  // "enabled" is dropped, since the class copy may carry it, and it has no place in a
  // MachineHealthCheck spec.
  out.erase("enabled");
  return out;
}

// The spec holds the cluster name and a matchLabels selector, plus checks and remediation only
// where the merged value has them.
Json Spec(const std::string& cluster, const Json& selector, const Json& effective) {
  Json spec = {{"clusterName", cluster}, {"selector", {{"matchLabels", selector}}}};
  if (effective.contains("checks")) spec["checks"] = effective["checks"];
  if (effective.contains("remediation")) spec["remediation"] = effective["remediation"];
  return spec;
}

}  // namespace

// Builds the wanted checks by name, deletes the cluster's topology-owned checks that are no longer
// wanted, then creates or updates each wanted one. The first store error returns at once, so the
// remaining items wait for a later call.
common::Status SyncHealthChecks(Manager& m, const kube::Object& cluster_obj,
                                const std::optional<kube::Object>& cls,
                                const kube::Object& control_plane,
                                const std::vector<kube::Object>& deployments) {
  model::Cluster cluster(cluster_obj);
  const std::string ns = cluster.Namespace(), name = cluster.Name();
  std::optional<model::ClusterClass> klass;
  if (cls) klass = model::ClusterClass(*cls);
  std::map<std::string, Json> wanted;  // name -> spec
  std::map<std::string, Json> labels;
  if (auto cp = Effective(cluster.ControlPlaneHealthCheck(),
                          klass ? klass->ControlPlaneHealthCheck() : nullptr)) {
    // The control-plane check takes the control plane object's name. It selects machines by the
    // cluster-name label and the control-plane label with an empty value.
    wanted[control_plane.Name()] =
        Spec(name, {{model::kClusterNameLabel, name}, {model::kControlPlaneLabel, ""}}, *cp);
    labels[control_plane.Name()] = {{model::kClusterNameLabel, name}, {kTopologyOwnedLabel, ""}};
  }
  for (const model::MachineDeploymentTopologyView& entry : cluster.MachineDeployments()) {
    auto eff =
        Effective(entry.HealthCheck(), klass ? klass->WorkerHealthCheck(entry.Class()) : nullptr);
    if (!eff) continue;
    // One check is made per machine deployment object whose deployment-name label equals the
    // topology entry's name, and it is named after that object. Several matching objects give
    // several checks.
    for (const kube::Object& md : deployments) {
      if (md.Label(model::kDeploymentNameLabel) != entry.Name()) continue;
      wanted[md.Name()] = Spec(
          name, {{model::kClusterNameLabel, name}, {model::kDeploymentNameLabel, entry.Name()}},
          *eff);
      labels[md.Name()] = {{model::kClusterNameLabel, name},
                           {kTopologyOwnedLabel, ""},
                           {model::kDeploymentNameLabel, entry.Name()}};
    }
  }
  // Only checks carrying the topology-owned label are removed. Other checks labelled for the
  // cluster are left alone.
  for (const kube::Object& mhc : ObjectsOfCluster(m, kinds::kMachineHealthCheck, ns, name)) {
    if (!mhc.Label(kTopologyOwnedLabel) || wanted.count(mhc.Name()) > 0) continue;
    if (auto st = m.mgmt().Delete(kinds::kMachineHealthCheck, ns, mhc.Name()); !st.ok()) return st;
  }
  for (const auto& [mhc_name, spec] : wanted) {
    auto found = m.mgmt().Find(kinds::kMachineHealthCheck, ns, mhc_name);
    if (!found.ok()) return found.error();
    // A new check is owned by the Cluster through OwnerRefTo with false. An AlreadyExists result
    // from the create is treated as done.
    if (!found->has_value()) {
      kube::Object mhc;
      mhc.json()["metadata"] = {{"name", mhc_name},
                                {"namespace", ns},
                                {"labels", labels[mhc_name]},
                                {"ownerReferences", Json::array({OwnerRefTo(cluster_obj, false)})}};
      mhc.json()["spec"] = spec;
      auto r = m.mgmt().Create(kinds::kMachineHealthCheck, std::move(mhc));
      if (!r.ok() && !r.error().Is(common::ErrorKind::kAlreadyExists)) return r.error();
      continue;
    }
    kube::Object mhc = std::move(**found);
    // Only the spec is compared and replaced. The labels and owner references of an existing check
    // are not rewritten.
    if (mhc.json()["spec"] == spec) continue;
    mhc.json()["spec"] = spec;
    if (auto r = m.mgmt().Update(kinds::kMachineHealthCheck, mhc); !r.ok()) return r.error();
  }
  return common::Ok();
}

// Counts the cluster's machines that match every matchLabels pair and are not deleting as
// expected. Those among them with a node reference name count as healthy. RemediationAllowed is
// set true in every case.
Outcome ReconcileMachineHealthCheck(Manager& m, const std::string& ns, const std::string& name) {
  auto found = m.mgmt().Find(kinds::kMachineHealthCheck, ns, name);
  if (!found.ok()) return Outcome::Retry(found.error());
  if (!found->has_value() || IsDeleting(**found)) return Outcome::Done();
  model::MachineHealthCheck mhc(std::move(**found));
  auto selector = mhc.MatchLabels();
  int64_t expected = 0, healthy = 0;
  for (const kube::Object& machine : ObjectsOfCluster(m, kinds::kMachine, ns, mhc.ClusterName())) {
    bool match = true;
    // An empty selector matches every machine of the cluster.
    for (const auto& [k, v] : selector) {
      auto l = machine.Label(k);
      if (!l || *l != v) match = false;
    }
    if (!match || IsDeleting(machine)) continue;
    ++expected;
    if (!machine.GetString({"status", "nodeRef", "name"}).empty()) ++healthy;
  }
  kube::Object status = mhc;
  status.Set({"status", "expectedMachines"}, expected);
  status.Set({"status", "currentHealthy"}, healthy);
  status.Set({"status", "observedGeneration"}, mhc.Generation());
  SetCapiCondition(status, "RemediationAllowed", true, "RemediationAllowed", "", m.Now());
  // The status is written only when the new status document differs from the stored one.
  if (status.json()["status"] == mhc.json()["status"]) return Outcome::Done();
  auto r = m.mgmt().UpdateStatus(kinds::kMachineHealthCheck, status);
  if (!r.ok()) return Outcome::Retry(r.error());
  return Outcome::Done();
}

}  // namespace sim::controllers

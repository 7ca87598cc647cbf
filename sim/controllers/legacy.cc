// The legacy cluster kind, MostriKubernetesCluster: the controller keeps a Cluster of the same
// name that it owns, with the control plane and one machine deployment per node pool, the
// release of the control plane's reference as its version (a release patch rolls every
// machine), and reports phase, version and the v1beta1-style Ready condition back.
#include "fmt/format.h"
#include "model/cluster.h"
#include "model/labels.h"
#include "model/mkc.h"
#include "model/version.h"
#include "sim/controllers/controllers.h"
#include "sim/controllers/util.h"

namespace sim::controllers {

using kube::Json;

namespace {

// The ClusterClass name that every generated topology refers to.
inline constexpr char kLegacyClass[] = "mostri-legacy";

// Builds spec.topology for the owned Cluster from the legacy spec. Settings left empty are omitted
// rather than written as empty strings. An unset replica count becomes 1 for the control plane and
// for each pool.
Json Topology(const model::MostriKubernetesCluster& mkc, const std::string& version) {
  model::TopologySettingsView cp = mkc.ControlPlane();
  Json variables = Json::array();
  // The control plane's vmClass and storageClass become cluster-wide variables. A pool's own
  // values become per-pool overrides below.
  if (!cp.VMClass().empty()) variables.push_back({{"name", "vmClass"}, {"value", cp.VMClass()}});
  if (!cp.StorageClass().empty())
    variables.push_back({{"name", "storageClass"}, {"value", cp.StorageClass()}});
  Json pools = Json::array();
  for (const model::TopologySettingsView& pool : mkc.NodePools()) {
    Json overrides = Json::array();
    if (!pool.VMClass().empty())
      overrides.push_back({{"name", "vmClass"}, {"value", pool.VMClass()}});
    if (!pool.StorageClass().empty())
      overrides.push_back({{"name", "storageClass"}, {"value", pool.StorageClass()}});
    // Every pool uses the same worker class; the pool's name becomes the machine deployment's name
    // in the topology.
    Json entry = {{"class", "node-pool"},
                  {"name", pool.Name()},
                  {"replicas", pool.Replicas().value_or(1)},
                  {"variables", {{"overrides", overrides}}}};
    auto labels = pool.Labels();
    // metadata is added only for pools with labels, so no empty metadata object enters the desired
    // topology that is compared further down.
    if (!labels.empty()) entry["metadata"] = {{"labels", labels}};
    pools.push_back(entry);
  }
  return {{"classRef", {{"name", kLegacyClass}}},
          {"version", version},
          {"controlPlane", {{"replicas", cp.Replicas().value_or(1)}}},
          {"workers", {{"machineDeployments", pools}}},
          {"variables", variables}};
}

}  // namespace

// Drives the owned Cluster toward the legacy object's spec and then mirrors the Cluster's state
// back. Each call writes the Cluster at most once and returns, leaving the next change to a later
// reconcile.
Outcome ReconcileMostriCluster(Manager& m, const std::string& ns, const std::string& name) {
  auto found = m.mgmt().Find(kinds::kMostriKubernetesCluster, ns, name);
  if (!found.ok()) return Outcome::Retry(found.error());
  if (!found->has_value()) return Outcome::Done();
  model::MostriKubernetesCluster mkc(std::move(**found));
  auto cluster = m.mgmt().Find(kinds::kCluster, ns, name);
  if (!cluster.ok()) return Outcome::Retry(cluster.error());
  const std::string now = m.Now();

  // Deletion order: report the deleting phase, delete the Cluster, and wait while it still exists.
  // Only when the Cluster is gone is the finalizer dropped, letting the legacy object disappear.
  if (IsDeleting(mkc)) {
    if (!HasFinalizer(mkc, kMkcFinalizer)) return Outcome::Done();
    kube::Object status = mkc;
    status.Set({"status", "phase"}, "deleting");
    if (status.json()["status"] != mkc.json()["status"]) {
      auto r = m.mgmt().UpdateStatus(kinds::kMostriKubernetesCluster, status);
      if (!r.ok()) return Outcome::Retry(r.error());
      mkc = model::MostriKubernetesCluster(std::move(*r));
    }
    if (cluster->has_value()) {
      // A Cluster already being deleted is not deleted again. Either way the call returns, and a
      // later reconcile has to see the Cluster gone.
      if (!IsDeleting(**cluster)) {
        if (auto st = m.mgmt().Delete(kinds::kCluster, ns, name); !st.ok())
          return Outcome::Retry(st.error());
      }
      return Outcome::Done();
    }
    if (RemoveFinalizer(mkc, kMkcFinalizer)) {
      if (auto r = m.mgmt().Update(kinds::kMostriKubernetesCluster, mkc); !r.ok())
        return Outcome::Retry(r.error());
    }
    return Outcome::Done();
  }
  // The finalizer is added before the Cluster is created, so deleting the legacy object goes
  // through the branch above.
  if (AddFinalizer(mkc, kMkcFinalizer)) {
    auto r = m.mgmt().Update(kinds::kMostriKubernetesCluster, mkc);
    if (!r.ok()) return Outcome::Retry(r.error());
    mkc = model::MostriKubernetesCluster(std::move(*r));
  }
  // The release comes from the control plane's reference, or else is derived from the full
  // distribution version. The Cluster's version is then read back out of that release name.
  std::string release = mkc.ControlPlane().ReleaseReferenceName();
  if (release.empty()) release = model::ReleaseNameFromVersion(mkc.DistributionFullVersion());
  const std::string version = model::VersionFromReleaseName(release);
  Json topology = Topology(mkc, version);

  // Creating the Cluster ends the call; status is first reported once a later pass finds the
  // Cluster. AlreadyExists is treated as success.
  if (!cluster->has_value()) {
    kube::Object c;
    c.json()["metadata"] = {{"name", name},
                            {"namespace", ns},
                            {"labels", {{model::kLegacyReleaseLabel, release}}},
                            {"ownerReferences", Json::array({OwnerRefTo(mkc)})}};
    c.json()["spec"] = {{"topology", topology}};
    auto r = m.mgmt().Create(kinds::kCluster, std::move(c));
    if (!r.ok() && !r.error().Is(common::ErrorKind::kAlreadyExists))
      return Outcome::Retry(r.error());
    return Outcome::Done();
  }
  model::Cluster c(std::move(**cluster));
  // A Cluster being deleted is left alone, and the legacy object's status is not updated either.
  if (IsDeleting(c)) return Outcome::Done();
  kube::Object desired = c;
  desired.Set({"spec", "topology"}, topology);
  desired.SetLabel(model::kLegacyReleaseLabel, release);
  // A write happens only when the topology or the release label really changed. Status is then
  // computed on the next pass, against the updated Cluster.
  if (desired.json() != c.json()) {
    auto r = m.mgmt().Update(kinds::kCluster, desired);
    if (!r.ok()) return Outcome::Retry(r.error());
    return Outcome::Done();
  }

  // Status from the Cluster and its machines.
  bool available = ConditionStatus(c, {"status", "conditions"}, "Available") == "True";
  bool initialized = c.GetBool({"status", "initialization", "controlPlaneInitialized"});
  // Stays true only if every machine has the target version and a node. With no machines it stays
  // true, and readiness then rests on Available alone.
  bool at_version = true;
  int64_t workers = 0;
  for (const kube::Object& machine : ObjectsOfCluster(m, kinds::kMachine, ns, name)) {
    if (machine.GetString({"spec", "version"}) != version ||
        machine.GetString({"status", "nodeRef", "name"}).empty())
      at_version = false;
    // Control-plane machines and machines being deleted are not counted as workers.
    if (!machine.Label(model::kControlPlaneLabel) && !IsDeleting(machine)) ++workers;
  }
  bool ready = available && at_version;
  kube::Object status = mkc;
  // Example: the Cluster is available but one machine still runs the old version, so ready is
  // false. The phase is then "updating" if the control plane is initialized, else "creating".
  std::string phase = ready ? "running" : !initialized ? "creating" : "updating";
  status.Set({"status", "phase"}, phase);
  // status.version advances only when ready, so during a rollout it keeps the last version that
  // was fully rolled out.
  if (ready) status.Set({"status", "version"}, version);
  status.Set({"status", "totalWorkerReplicas"}, workers);
  const Json* ep = c.Find({"spec", "controlPlaneEndpoint"});
  // apiEndpoints is written only when the Cluster has an endpoint object. A missing port defaults
  // to 6443 and a missing host to "".
  if (ep != nullptr && ep->is_object()) {
    status.Set({"status", "apiEndpoints"},
               Json::array({{{"host", ep->value("host", "")}, {"port", ep->value("port", 6443)}}}));
  }
  status.Set({"status", "addons"}, Json::array());
  // A Cluster that cannot be built from this one has failed: an error.
  const bool failed = ConditionStatus(c, {"status", "conditions"}, "TopologyReconciled") == "False";
  std::string reason = !initialized ? "WaitingForControlPlane" : "Updating";
  std::string message =
      !initialized ? "the control plane is being created" : "machines are being created or updated";
  // A failed topology replaces the waiting reason with the Cluster's own message and raises the
  // severity from Info to Error.
  if (failed) {
    reason = "TopologyReconcileFailed";
    message = ConditionMessage(c, {"status", "conditions"}, "TopologyReconciled");
  }
  SetV1Beta1Condition(status, "Ready", ready, reason, message, now, failed ? "Error" : "Info");
  // Status is written only when it differs from what is stored.
  if (status.json()["status"] != mkc.json()["status"]) {
    auto r = m.mgmt().UpdateStatus(kinds::kMostriKubernetesCluster, status);
    if (!r.ok()) return Outcome::Retry(r.error());
  }
  return Outcome::Done();
}

}  // namespace sim::controllers

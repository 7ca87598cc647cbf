// The KubeadmControlPlane controller: control-plane machines one at a time (a new machine only
// once every other one runs), rolling upgrades by surge (one new machine, then one old machine
// goes), scaling, status with initialization and availability, and deletion of its machines.
#include "fmt/format.h"
#include "model/labels.h"
#include "sim/controllers/controllers.h"
#include "sim/controllers/util.h"

namespace sim::controllers {

using kube::Json;

namespace {

// A machine counts as running once it has a node reference, unless it is being deleted.
bool Running(const kube::Object& machine) {
  return !machine.GetString({"status", "nodeRef", "name"}).empty() && !IsDeleting(machine);
}

}  // namespace

// Returns Retry on any API error and Done otherwise. Each call makes at most one machine change
// and leaves further steps to later reconciles.
Outcome ReconcileControlPlane(Manager& m, const std::string& ns, const std::string& name) {
  auto found = m.mgmt().Find(kinds::kKubeadmControlPlane, ns, name);
  if (!found.ok()) return Outcome::Retry(found.error());
  if (!found->has_value()) return Outcome::Done();
  kube::Object kcp = std::move(**found);
  auto machines = MachinesOf(m, kcp);
  // Deletion is only requested here. The finalizer comes off in a later pass that finds no
  // machines left, so the object stays until then.
  if (IsDeleting(kcp)) {
    for (const kube::Object& machine : machines) {
      if (IsDeleting(machine)) continue;
      if (auto st = m.mgmt().Delete(kinds::kMachine, ns, machine.Name()); !st.ok())
        return Outcome::Retry(st.error());
    }
    if (machines.empty() && RemoveFinalizer(kcp, kControlPlaneFinalizer)) {
      if (auto r = m.mgmt().Update(kinds::kKubeadmControlPlane, kcp); !r.ok())
        return Outcome::Retry(r.error());
    }
    return Outcome::Done();
  }
  // The object returned by the update is used from here on.
  if (AddFinalizer(kcp, kControlPlaneFinalizer)) {
    auto r = m.mgmt().Update(kinds::kKubeadmControlPlane, kcp);
    if (!r.ok()) return Outcome::Retry(r.error());
    kcp = std::move(*r);
  }
  const int64_t desired = kcp.GetInt({"spec", "replicas"}, 1);
  const std::string version = kcp.GetString({"spec", "version"});
  const std::string infra_template =
      kcp.GetString({"spec", "machineTemplate", "spec", "infrastructureRef", "name"});
  // A machine is up to date only when both its version and its ClonedFrom annotation match the
  // current template name. Template names embed a spec hash, so a template change outdates every
  // machine.
  auto up_to_date = [&](const kube::Object& machine) {
    return machine.GetString({"spec", "version"}) == version &&
           machine.Annotation(kClonedFromAnnotation).value_or("") == infra_template;
  };

  // Status.
  int64_t ready = 0, current = 0, fresh = 0;
  std::string oldest_version;
  for (const kube::Object& machine : machines) {
    ++current;
    if (Running(machine)) ++ready;
    if (up_to_date(machine)) ++fresh;
    std::string v = machine.GetString({"spec", "version"});
    if (oldest_version.empty() || v < oldest_version) oldest_version = v;
  }
  // Once recorded, initialization stays true, even if no machine is running.
  bool initialized =
      ready > 0 || kcp.GetBool({"status", "initialization", "controlPlaneInitialized"});
  // Status is built on a copy and compared with the original below, so an unchanged status is not
  // written.
  kube::Object status = kcp;
  Json& s = status.json()["status"];
  if (!s.is_object()) s = Json::object();
  s["replicas"] = current;
  s["readyReplicas"] = ready;
  // Available replicas are counted the same as ready ones.
  s["availableReplicas"] = ready;
  s["upToDateReplicas"] = fresh;
  s["initialization"] = {{"controlPlaneInitialized", initialized}};
  s["selector"] =
      fmt::format("{}={},{}", model::kClusterNameLabel,
                  kcp.Label(model::kClusterNameLabel).value_or(""), model::kControlPlaneLabel);
  // status.version is the spec version only when every machine is up to date. Otherwise it is the
  // smallest machine version. With no machines, the previous value stays.
  if (fresh == current && current > 0) {
    s["version"] = version;
  } else if (!oldest_version.empty()) {
    s["version"] = oldest_version;
  }
  s["observedGeneration"] = kcp.Generation();
  const std::string now = m.Now();
  bool available = initialized && ready > 0;
  SetCapiCondition(status, "Available", available, available ? "Available" : "NotAvailable",
                   available ? "" : "Control plane is not available", now);
  SetCapiCondition(status, "Initialized", initialized,
                   initialized ? "Initialized" : "NotInitialized",
                   initialized ? "" : "Control plane not yet initialized", now);
  s["deprecated"]["v1beta1"]["readyReplicas"] = ready;
  s["deprecated"]["v1beta1"]["updatedReplicas"] = fresh;
  s["deprecated"]["v1beta1"]["unavailableReplicas"] = current - ready;
  // Rolled also requires the count to equal desired, so during a surge with current = desired + 1
  // it is false.
  bool rolled = fresh == current && current == desired;
  const std::string stale = fresh == current ? ""
                                             : fmt::format("{} of {} machines are not up to date",
                                                           current - fresh, current);
  SetCapiCondition(status, "MachinesUpToDate", fresh == current,
                   fresh == current ? "UpToDate" : "NotUpToDate", stale, now);
  SetV1Beta1Twin(status, "MachinesSpecUpToDate", fresh == current, "RollingUpdateInProgress", stale,
                 now);
  // A count the controller cannot carry out is reported and left alone.
  const bool acts = desired >= 1 && desired <= kMaxReplicas;
  // For example, replicas 0, or any count above kMaxReplicas, reports InvalidReplicas with this
  // message and leaves the machines unchanged.
  SetCapiCondition(status, "ScalingUp", acts && current < desired,
                   !acts               ? "InvalidReplicas"
                   : current < desired ? "ScalingUp"
                                       : "NotScalingUp",
                   acts ? ""
                        : fmt::format("{} replicas cannot be carried out: the count must be "
                                      "from 1 to {}",
                                      desired, kMaxReplicas),
                   now);
  SetV1Beta1Twin(status, "Ready", available && rolled, acts ? "Scaling" : "InvalidReplicas", "",
                 now, acts ? "Info" : "Error");
  if (status.json()["status"] != kcp.json()["status"]) {
    auto r = m.mgmt().UpdateStatus(kinds::kKubeadmControlPlane, status);
    if (!r.ok()) return Outcome::Retry(r.error());
  }
  // For an invalid count, the status above has already been written before this return.
  if (!acts) return Outcome::Done();

  // Machines: only once the infrastructure is up, and one change at a time.
  auto cluster = OwningCluster(m, ns, kcp);
  // Machine changes wait until an owning cluster exists, is not being deleted and reports
  // provisioned infrastructure.
  if (!cluster || IsDeleting(*cluster) ||
      !cluster->GetBool({"status", "initialization", "infrastructureProvisioned"})) {
    return Outcome::Done();
  }
  // Any machine that is being deleted or not yet running stops changes, so only one machine is
  // created or removed at a time.
  for (const kube::Object& machine : machines) {
    if (IsDeleting(machine) || !Running(machine)) return Outcome::Done();
  }
  std::vector<const kube::Object*> outdated;
  for (const kube::Object& machine : machines) {
    if (!up_to_date(machine)) outdated.push_back(&machine);
  }
  auto create = [&]() -> Outcome {
    Json labels = {{model::kClusterNameLabel, kcp.Label(model::kClusterNameLabel).value_or("")},
                   {model::kControlPlaneLabel, ""},
                   {kControlPlaneNameLabel, kcp.Name()}};
    if (const Json* extra = kcp.Find({"spec", "machineTemplate", "metadata", "labels"});
        extra && extra->is_object()) {
      for (const auto& [k, v] : extra->items()) labels[k] = v;
    }
    Json spec = {{"clusterName", kcp.Label(model::kClusterNameLabel).value_or("")},
                 {"version", version}};
    // New machine names start with the control plane's name. Template labels are layered over the
    // fixed ones and can overwrite them.
    auto machine = CreateMachine(m, kcp, kcp.Name() + "-", labels,
                                 {{kClonedFromAnnotation, infra_template}}, spec);
    if (!machine.ok()) return Outcome::Retry(machine.error());
    return Outcome::Done();
  };
  auto remove = [&](const kube::Object& machine) -> Outcome {
    if (auto st = m.mgmt().Delete(kinds::kMachine, ns, machine.Name()); !st.ok())
      return Outcome::Retry(st.error());
    return Outcome::Done();
  };
  // Picks the earliest creation timestamp. It is only called with non-empty lists: outdated is
  // checked first, and all holds current > desired ≥ 1 machines.
  auto oldest = [](const std::vector<const kube::Object*>& list) {
    const kube::Object* pick = list.front();
    for (const kube::Object* o : list) {
      if (o->CreationTimestamp() < pick->CreationTimestamp()) pick = o;
    }
    return pick;
  };
  // Upgrade by surge: with 3 desired and 3 outdated machines, one new machine is created (4 in
  // total). The next pass sees 4 > 3 and removes the oldest outdated machine, and this repeats
  // until none are outdated.
  if (!outdated.empty()) {
    if (current <= desired) return create();
    return remove(*oldest(outdated));
  }
  if (current < desired) return create();
  // Scale-down removes the oldest machine by creation time, whether it is up to date or not.
  if (current > desired) {
    std::vector<const kube::Object*> all;
    for (const kube::Object& machine : machines) all.push_back(&machine);
    return remove(*oldest(all));
  }
  return Outcome::Done();
}

}  // namespace sim::controllers

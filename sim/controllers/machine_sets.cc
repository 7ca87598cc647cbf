// MachineDeployment and MachineSet controllers. A deployment keeps one machine set per machine
// template (named after a hash of it) and rolls from the old sets to the new one with one
// surplus machine and none unavailable; a set keeps its number of machines, removing
// unready and newest machines first when it shrinks.
#include <algorithm>

#include "fmt/format.h"
#include "model/labels.h"
#include "sim/controllers/controllers.h"
#include "sim/controllers/util.h"

namespace sim::controllers {

using kube::Json;

namespace {

// Set on each new set's labels, on its template's labels and on its selector, tying them all to
// one template hash.
inline constexpr char kTemplateHashLabel[] = "machine-template-hash";

// Collects the machine sets this deployment controls from the index's dependents. Lookup errors
// and vanished sets are skipped rather than retried.
std::vector<kube::Object> SetsOf(Manager& m, const kube::Object& md) {
  std::vector<kube::Object> out;
  for (const ObjectRef& d : m.index().Dependents(md.UID())) {
    if (d.storage_key != kinds::kMachineSet.StorageKey()) continue;
    auto obj = m.mgmt().Find(kinds::kMachineSet, d.ns, d.name);
    if (obj.ok() && obj->has_value() && IsControlledBy(**obj, md.UID()))
      out.push_back(std::move(**obj));
  }
  return out;
}

// A machine counts as ready once it has a node and is not being deleted. The node's own conditions
// are not checked.
bool Ready(const kube::Object& machine) {
  return !machine.GetString({"status", "nodeRef", "name"}).empty() && !IsDeleting(machine);
}

// Whether a replica count can be carried out (0 to kMaxReplicas). The ScalingUp condition says
// whether machines are being added, or why the count is left alone.
bool ReplicasInRange(kube::Object& status, int64_t desired, int64_t current,
                     const std::string& now) {
  // Example: desired 3 with current 2 gives ScalingUp True. Desired 2 with current 3 gives
  // NotScalingUp, since scaling down is not reported here.
  if (desired >= 0 && desired <= kMaxReplicas) {
    bool up = current < desired;
    SetCapiCondition(status, "ScalingUp", up, up ? "ScalingUp" : "NotScalingUp", "", now);
    return true;
  }
  // An out-of-range count, negative included, sets ScalingUp False with this message, and callers
  // then skip all scaling.
  SetCapiCondition(status, "ScalingUp", false, "InvalidReplicas",
                   fmt::format("{} replicas cannot be carried out: the count must be from 0 to {}",
                               desired, kMaxReplicas),
                   now);
  return false;
}

// Writes one set's count and ends the pass, so a rollout advances by one write per reconcile.
Outcome SetReplicas(Manager& m, kube::Object ms, int64_t replicas) {
  ms.Set({"spec", "replicas"}, replicas);
  if (auto r = m.mgmt().Update(kinds::kMachineSet, ms); !r.ok()) return Outcome::Retry(r.error());
  return Outcome::Done();
}

}  // namespace

// Hashes the template, rolls status up from every owned set, then acts on the sets. It creates the
// new set, repairs an invalid count, removes drained old sets, or moves one replica between sets.
Outcome ReconcileMachineDeployment(Manager& m, const std::string& ns, const std::string& name) {
  auto found = m.mgmt().Find(kinds::kMachineDeployment, ns, name);
  if (!found.ok()) return Outcome::Retry(found.error());
  // A deployment being deleted is not reconciled, and its sets are left as they are.
  if (!found->has_value() || IsDeleting(**found)) return Outcome::Done();
  kube::Object md = std::move(**found);
  const Json* tmpl = md.Find({"spec", "template"});
  // Without a template there is nothing to hash or create.
  if (tmpl == nullptr) return Outcome::Done();
  // An unset replica count means 1.
  const int64_t desired = md.GetInt({"spec", "replicas"}, 1);
  const std::string cluster = md.GetString({"spec", "clusterName"});
  // The template's names start with the cluster's name; the hash leaves it out, so that the
  // same template gives the same set name in every cluster.
  auto unprefixed = [&](const std::string& text) {
    // Example: cluster "c1" and name "c1-md-0" give "-md-0". A name without the prefix is used
    // whole.
    return text.rfind(cluster + "-", 0) == 0 ? text.substr(cluster.size()) : text;
  };
  // Only the version, the infrastructure and bootstrap names and the failure domain feed the hash.
  // Other template changes, such as labels, do not produce a new set.
  Json hashed = {
      {"version", md.GetString({"spec", "template", "spec", "version"})},
      {"infrastructure",
       unprefixed(md.GetString({"spec", "template", "spec", "infrastructureRef", "name"}))},
      {"bootstrap",
       unprefixed(md.GetString({"spec", "template", "spec", "bootstrap", "configRef", "name"}))},
      {"failureDomain", md.GetString({"spec", "template", "spec", "failureDomain"})}};
  const std::string hash = HashSuffix(hashed.dump());
  const std::string new_name = md.Name() + "-" + hash;

  auto sets = SetsOf(m, md);
  kube::Object* newest = nullptr;
  std::vector<kube::Object*> old;
  int64_t old_total = 0;
  for (kube::Object& ms : sets) {
    // The set whose name matches the hash is the new one even while it is being deleted. Other
    // deleting sets are left out of old but still counted in the status below.
    if (ms.Name() == new_name) {
      newest = &ms;
    } else if (!IsDeleting(ms)) {
      old.push_back(&ms);
      old_total += ms.GetInt({"spec", "replicas"}, 0);
    }
  }

  // Status from every set.
  int64_t replicas = 0, ready = 0, available = 0, up_to_date = 0;
  // Sums every owned set, including deleting ones. upToDateReplicas counts only the new set's
  // replicas.
  for (const kube::Object& ms : sets) {
    replicas += ms.GetInt({"status", "replicas"}, 0);
    ready += ms.GetInt({"status", "readyReplicas"}, 0);
    available += ms.GetInt({"status", "availableReplicas"}, 0);
  }
  if (newest != nullptr) up_to_date = newest->GetInt({"status", "replicas"}, 0);
  kube::Object status = md;
  Json& s = status.json()["status"];
  if (!s.is_object()) s = Json::object();
  s["replicas"] = replicas;
  s["readyReplicas"] = ready;
  s["availableReplicas"] = available;
  s["upToDateReplicas"] = up_to_date;
  // Example: desired 3, replicas 3 and ready 2 give ScalingUp, because the count matches but not
  // every machine is ready.
  s["phase"] = desired < 0 || desired > kMaxReplicas ? "Failed"
               : replicas < desired                  ? "ScalingUp"
               : replicas > desired                  ? "ScalingDown"
               : ready == desired                    ? "Running"
                                                     : "ScalingUp";
  s["selector"] =
      fmt::format("{}={},{}={}", model::kClusterNameLabel, cluster, model::kDeploymentNameLabel,
                  md.Label(model::kDeploymentNameLabel).value_or(""));
  s["observedGeneration"] = md.Generation();
  s["deprecated"]["v1beta1"]["readyReplicas"] = ready;
  s["deprecated"]["v1beta1"]["availableReplicas"] = available;
  s["deprecated"]["v1beta1"]["updatedReplicas"] = up_to_date;
  // Never negative: having more available machines than desired reports 0.
  s["deprecated"]["v1beta1"]["unavailableReplicas"] = std::max<int64_t>(0, desired - available);
  const std::string now = m.Now();
  const bool acts = ReplicasInRange(status, desired, replicas, now);
  // Requires a valid count and at least the desired number of available machines; with an invalid
  // count it is always False.
  bool is_available = acts && available >= desired;
  SetCapiCondition(
      status, "Available", is_available, is_available ? "Available" : "NotAvailable",
      is_available ? ""
                   : fmt::format("{} available replicas, at least {} required", available, desired),
      now);
  // True only when the new set holds every replica and no extra machines exist.
  bool rolled = up_to_date == desired && replicas == desired;
  SetCapiCondition(status, "MachinesUpToDate", rolled, rolled ? "UpToDate" : "NotUpToDate", "",
                   now);
  SetV1Beta1Twin(status, "Ready", is_available,
                 acts ? "WaitingForAvailableMachines" : "InvalidReplicas", "", now,
                 acts ? "Info" : "Error");
  if (status.json()["status"] != md.json()["status"]) {
    auto r = m.mgmt().UpdateStatus(kinds::kMachineDeployment, status);
    if (!r.ok()) return Outcome::Retry(r.error());
  }
  // With an invalid deployment count no set is touched; only the status records why.
  if (!acts) return Outcome::Done();

  // The first set takes the full count. A replacement set starts at 0 and grows through the
  // rolling below.
  if (newest == nullptr) {
    kube::Object ms;
    Json labels = {{model::kClusterNameLabel, cluster},
                   {kDeploymentNameOwnerLabel, md.Name()},
                   {kTemplateHashLabel, hash}};
    if (auto topo = md.Label(model::kDeploymentNameLabel))
      labels[model::kDeploymentNameLabel] = *topo;
    Json t = *tmpl;
    // The hash goes into the template labels and the selector, so each set's selector and its
    // machines carry that set's own hash.
    t["metadata"]["labels"][kTemplateHashLabel] = hash;
    t["metadata"]["labels"][kDeploymentNameOwnerLabel] = md.Name();
    Json selector = md.json()["spec"]["selector"];
    selector["matchLabels"][kTemplateHashLabel] = hash;
    ms.json()["metadata"] = {{"name", new_name},
                             {"namespace", ns},
                             {"labels", labels},
                             {"ownerReferences", Json::array({OwnerRefTo(md)})}};
    ms.json()["spec"] = {{"clusterName", cluster},
                         {"replicas", old.empty() ? desired : 0},
                         {"selector", selector},
                         {"template", t}};
    auto r = m.mgmt().Create(kinds::kMachineSet, std::move(ms));
    if (!r.ok() && !r.error().Is(common::ErrorKind::kAlreadyExists))
      return Outcome::Retry(r.error());
    return Outcome::Done();
  }
  const int64_t new_replicas = newest->GetInt({"spec", "replicas"}, 0);
  // A set someone gave a count it cannot carry out is brought back in one write: the new set to
  // the deployment's count, an old one to the machines it has (the rolling below moves one
  // machine at a time).
  if (new_replicas < 0 || new_replicas > kMaxReplicas) return SetReplicas(m, *newest, desired);
  for (kube::Object* ms : old) {
    int64_t r = ms->GetInt({"spec", "replicas"}, 0);
    if (r < 0 || r > kMaxReplicas) {
      // An old set with an invalid count is set to the machines it reports, clamped into the
      // allowed range.
      return SetReplicas(
          m, *ms, std::clamp<int64_t>(ms->GetInt({"status", "replicas"}, 0), 0, kMaxReplicas));
    }
  }
  // All old sets are at 0. Those with no machines left are deleted, and the new set is brought to
  // the full count.
  if (old_total == 0) {
    for (kube::Object* ms : old) {
      if (ms->GetInt({"status", "replicas"}, 0) == 0) {
        if (auto st = m.mgmt().Delete(kinds::kMachineSet, ns, ms->Name()); !st.ok())
          return Outcome::Retry(st.error());
      }
    }
    if (new_replicas != desired) return SetReplicas(m, *newest, desired);
    return Outcome::Done();
  }
  // Rolling: one machine above the count at most, none below it.
  const int64_t total = new_replicas + old_total;
  if (new_replicas < desired && total < desired + 1) {
    return SetReplicas(m, *newest, new_replicas + 1);
  }
  // Old sets shrink only when the new set has as many ready machines as it asks for, so the number
  // never falls below the count.
  if (newest->GetInt({"status", "readyReplicas"}, 0) >= new_replicas && total > desired) {
    for (kube::Object* ms : old) {
      int64_t r = ms->GetInt({"spec", "replicas"}, 0);
      // Only the first old set that still has replicas shrinks, by one per pass.
      if (r > 0) return SetReplicas(m, *ms, r - 1);
    }
  }
  // A new set above the count is trimmed to it.
  if (new_replicas > desired) return SetReplicas(m, *newest, desired);
  return Outcome::Done();
}

// Counts the set's machines that are not being deleted, writes status, then either creates every
// missing machine in this pass or deletes the surplus.
Outcome ReconcileMachineSet(Manager& m, const std::string& ns, const std::string& name) {
  auto found = m.mgmt().Find(kinds::kMachineSet, ns, name);
  if (!found.ok()) return Outcome::Retry(found.error());
  if (!found->has_value() || IsDeleting(**found)) return Outcome::Done();
  kube::Object ms = std::move(**found);
  // An unset replica count means 1.
  const int64_t desired = ms.GetInt({"spec", "replicas"}, 1);
  auto machines = MachinesOf(m, ms);
  std::vector<kube::Object*> active;
  int64_t ready = 0;
  for (kube::Object& machine : machines) {
    if (IsDeleting(machine)) continue;
    active.push_back(&machine);
    if (Ready(machine)) ++ready;
  }

  kube::Object status = ms;
  Json& s = status.json()["status"];
  if (!s.is_object()) s = Json::object();
  s["replicas"] = static_cast<int64_t>(active.size());
  s["readyReplicas"] = ready;
  // Available is the same number as ready here; no separate availability check is made.
  s["availableReplicas"] = ready;
  s["upToDateReplicas"] = static_cast<int64_t>(active.size());
  s["observedGeneration"] = ms.Generation();
  s["deprecated"]["v1beta1"]["readyReplicas"] = ready;
  s["deprecated"]["v1beta1"]["availableReplicas"] = ready;
  s["deprecated"]["v1beta1"]["fullyLabeledReplicas"] = static_cast<int64_t>(active.size());
  const std::string now = m.Now();
  const bool acts = ReplicasInRange(status, desired, static_cast<int64_t>(active.size()), now);
  bool ok = acts && ready >= desired;
  SetCapiCondition(status, "MachinesReady", ok, ok ? "Ready" : "NotReady", "", now);
  SetV1Beta1Twin(status, "Ready", ok, acts ? "NotReady" : "InvalidReplicas", "", now,
                 acts ? "Info" : "Error");
  if (status.json()["status"] != ms.json()["status"]) {
    auto r = m.mgmt().UpdateStatus(kinds::kMachineSet, status);
    if (!r.ok()) return Outcome::Retry(r.error());
  }
  if (!acts) return Outcome::Done();

  const int64_t count = static_cast<int64_t>(active.size());
  if (count < desired) {
    // Machines get the template's labels and annotations plus the cluster-name and set-name
    // labels. These set values win over template entries with the same key.
    Json labels = Json::object();
    if (const Json* l = ms.Find({"spec", "template", "metadata", "labels"}); l && l->is_object())
      labels = *l;
    labels[model::kClusterNameLabel] = ms.GetString({"spec", "clusterName"});
    labels[kSetNameLabel] = ms.Name();
    Json annotations = Json::object();
    if (const Json* a = ms.Find({"spec", "template", "metadata", "annotations"});
        a && a->is_object())
      annotations = *a;
    // Names the infrastructure template whose spec the machine controller copies into the new
    // infrastructure machine.
    annotations[kClonedFromAnnotation] =
        ms.GetString({"spec", "template", "spec", "infrastructureRef", "name"});
    Json spec = {{"clusterName", ms.GetString({"spec", "clusterName"})}};
    std::string version = ms.GetString({"spec", "template", "spec", "version"});
    if (!version.empty()) spec["version"] = version;
    std::string fd = ms.GetString({"spec", "template", "spec", "failureDomain"});
    if (!fd.empty()) spec["failureDomain"] = fd;
    std::string prefix = ms.Name() + "-";
    // Creates one machine per missing replica with the set's name as prefix. The first failure
    // stops the loop, and later passes create the rest.
    for (int64_t i = count; i < desired; ++i) {
      auto r = CreateMachine(m, ms, prefix, labels, annotations, spec);
      if (!r.ok()) return Outcome::Retry(r.error());
    }
    return Outcome::Done();
  }
  if (count > desired) {
    // Unready machines go first, then the newest.
    std::sort(active.begin(), active.end(), [](const kube::Object* a, const kube::Object* b) {
      // Unready machines sort first; among machines of equal readiness, the later creation
      // timestamp comes first.
      if (Ready(*a) != Ready(*b)) return !Ready(*a);
      return a->CreationTimestamp() > b->CreationTimestamp();
    });
    // Deletes the first count minus desired machines in sort order. Example: 5 active with 3
    // desired deletes the first 2.
    for (int64_t i = 0; i < count - desired; ++i) {
      if (auto st = m.mgmt().Delete(kinds::kMachine, ns, active[i]->Name()); !st.ok())
        return Outcome::Retry(st.error());
    }
  }
  return Outcome::Done();
}

}  // namespace sim::controllers

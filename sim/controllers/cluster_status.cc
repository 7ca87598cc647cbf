// The status a Cluster reports: phase, initialization, replica summaries and the conditions
// waiting commands read (InfrastructureReady, ControlPlaneInitialized, ControlPlaneAvailable,
// WorkersAvailable, TopologyReconciled, UpdatesAvailable, Available), with their v1beta1 twins.
#include <algorithm>

#include "common/text.h"
#include "fmt/format.h"
#include "model/labels.h"
#include "model/version.h"
#include "sim/controllers/cluster_parts.h"
#include "sim/controllers/controllers.h"
#include "sim/controllers/util.h"

namespace sim::controllers {

using kube::Json;

namespace {

// Newer releases a cluster at `version` can move to: the same major version, at most one minor
// version ahead, not deactivated; oldest first.
std::vector<std::string> NewerReleases(Manager& m, const std::string& version) {
  // When the cluster's own version does not parse, the list is empty, so UpdatesAvailable reports
  // no updates.
  auto current = model::ParseSemantic(version);
  if (!current.ok()) return {};
  std::vector<model::Version> newer;
  std::vector<std::string> texts;
  // Candidates come from the manager's cache of KubernetesRelease objects. Releases with the
  // inactive label and versions that do not parse are skipped.
  for (const kube::Object& r : m.CachedList(kinds::kKubernetesRelease)) {
    if (r.Label(model::kInactiveLabel)) continue;
    std::string v = r.GetString({"spec", "version"});
    auto parsed = model::ParseSemantic(v);
    if (!parsed.ok()) continue;
    // Together with the LessThan check below, a cluster at 1.30.2 keeps 1.30.5 and 1.31.0 but
    // drops 1.32.0, 2.0.0 and 1.30.2 itself.
    if (parsed->Major != current->Major || parsed->Minor > current->Minor + 1) continue;
    if (!model::LessThan(*current, *parsed)) continue;
    newer.push_back(*parsed);
    texts.push_back(v);
  }
  // Indices are sorted rather than the two parallel vectors, so each parsed version stays paired
  // with the exact text that gets reported.
  std::vector<size_t> order(texts.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return model::LessThan(newer[a], newer[b]); });
  std::vector<std::string> out;
  for (size_t i : order) out.push_back(texts[i]);
  return out;
}

// Replica counts as one control plane or machine deployment reports them. The same struct also
// holds the summed worker totals.
struct Counts {
  int64_t desired = 0, replicas = 0, ready = 0, available = 0, up_to_date = 0;
};

// A missing status field counts as zero, and a missing spec.replicas takes default_desired, which
// every caller here sets to 1.
Counts CountsOf(const kube::Object& obj, int64_t default_desired) {
  Counts c;
  c.desired = obj.GetInt({"spec", "replicas"}, default_desired);
  c.replicas = obj.GetInt({"status", "replicas"}, 0);
  c.ready = obj.GetInt({"status", "readyReplicas"}, 0);
  c.available = obj.GetInt({"status", "availableReplicas"}, 0);
  c.up_to_date = obj.GetInt({"status", "upToDateReplicas"}, 0);
  return c;
}

Json CountsJson(const Counts& c) {
  return {{"desiredReplicas", c.desired},
          {"replicas", c.replicas},
          {"readyReplicas", c.ready},
          {"availableReplicas", c.available},
          {"upToDateReplicas", c.up_to_date}};
}

// Available replicas are not part of this test; they are checked separately. During a surge,
// desired 3 with replicas 4 is not settled.
bool Settled(const Counts& c) {
  return c.replicas == c.desired && c.ready == c.desired && c.up_to_date == c.desired;
}

}  // namespace

void ComputeClusterStatus(Manager& m, ClusterParts& parts, kube::Object& out) {
  const std::string now = m.Now();
  const std::string version = parts.cluster.TopologyVersion();
  // A missing infrastructure object counts as not ready, and a missing control plane counts as not
  // initialized.
  bool infra_ready = parts.infra && parts.infra->GetBool({"status", "ready"});
  bool cp_initialized =
      parts.control_plane &&
      parts.control_plane->GetBool({"status", "initialization", "controlPlaneInitialized"});
  Counts cp;
  // With no control plane, every count stays zero.
  if (parts.control_plane) cp = CountsOf(*parts.control_plane, 1);
  // The control plane is dereferenced only after cp_initialized is true, and that requires the
  // control plane to exist.
  bool cp_available =
      cp_initialized && cp.available > 0 &&
      ConditionStatus(*parts.control_plane, {"status", "conditions"}, "Available") == "True";
  Counts workers;
  std::vector<std::string> workers_waiting;
  // Sums the counts of every deployment and records, by name, each deployment with fewer available
  // replicas than desired, for the messages below.
  for (const kube::Object& md : parts.deployments) {
    Counts c = CountsOf(md, 1);
    workers.desired += c.desired;
    workers.replicas += c.replicas;
    workers.ready += c.ready;
    workers.available += c.available;
    workers.up_to_date += c.up_to_date;
    if (c.available < c.desired) workers_waiting.push_back(md.Name());
  }
  // With no deployments at all, workers count as available.
  bool workers_available = workers_waiting.empty();

  bool machines_at_version = true;
  // Every machine of the cluster is checked against the topology version, including machines
  // outside the objects held in parts. Any mismatch keeps the cluster unsettled.
  for (const kube::Object& machine :
       ObjectsOfCluster(m, kinds::kMachine, parts.cluster.Namespace(), parts.cluster.Name())) {
    if (machine.GetString({"spec", "version"}) != version) machines_at_version = false;
  }
  // The result is written back into parts for the caller. It requires that no topology problem was
  // recorded, and that every count matches.
  parts.settled = parts.problem.first.empty() && cp_available && Settled(cp) && Settled(workers) &&
                  workers_available && machines_at_version;

  Json& status = out.json()["status"];
  // A status that is missing or not an object is replaced before any keys are set on it.
  if (!status.is_object()) status = Json::object();
  status["initialization"] = {{"infrastructureProvisioned", infra_ready},
                              {"controlPlaneInitialized", cp_initialized}};
  // Phase depends only on infrastructure: Pending when no infrastructure object exists,
  // Provisioning until it reports ready, then Provisioned.
  status["phase"] = !parts.infra ? "Pending" : !infra_ready ? "Provisioning" : "Provisioned";
  status["controlPlane"] = CountsJson(cp);
  status["workers"] = CountsJson(workers);
  status["observedGeneration"] = out.Generation();

  SetCapiCondition(out, "InfrastructureReady", infra_ready,
                   infra_ready ? "Ready" : "InfrastructureNotReady",
                   infra_ready ? "" : "Infrastructure is being provisioned", now);
  SetCapiCondition(out, "ControlPlaneInitialized", cp_initialized,
                   cp_initialized ? "Initialized" : "NotInitialized",
                   cp_initialized ? "" : "Control plane not yet initialized", now);
  const std::string cp_message =
      cp_available
          ? ""
          : fmt::format("Control plane has {} of {} replicas available", cp.available, cp.desired);
  SetCapiCondition(out, "ControlPlaneAvailable", cp_available,
                   cp_available ? "Available" : "NotAvailable", cp_message, now);
  // The v1beta1 ControlPlaneReady mirrors ControlPlaneAvailable and uses the same message.
  SetV1Beta1Twin(out, "ControlPlaneReady", cp_available, "NotAvailable", cp_message, now);
  SetCapiCondition(out, "WorkersAvailable", workers_available,
                   workers_available ? "Available" : "NotAvailable",
                   workers_available ? ""
                                     : fmt::format("MachineDeployments {} are not available",
                                                   common::Join(workers_waiting, ", ")),
                   now);
  // An empty problem reason means the topology was reconciled.
  bool reconciled = parts.problem.first.empty();
  // A topology the controller cannot carry out needs someone to act: an error.
  SetCapiCondition(out, "TopologyReconciled", reconciled,
                   reconciled ? "ReconcileSucceeded" : parts.problem.first,
                   reconciled ? "" : parts.problem.second, now, "Error");
  // The message lists the versions oldest first, space-separated inside brackets, for example
  // "[1.30.5 1.31.0]".
  auto newer = NewerReleases(m, version);
  SetCapiCondition(out, "UpdatesAvailable", !newer.empty(),
                   newer.empty() ? "NoUpdatesAvailable" : "UpdatesAvailable",
                   newer.empty() ? "" : "[" + common::Join(newer, " ") + "]", now);
  // Available: the first thing missing names the reason.
  std::string reason, message, severity = "Info";
  // The checks run in order, so the earliest gap gives the reason. For example, when
  // infrastructure is not ready and workers are missing, the reason is InfrastructureNotReady.
  if (!reconciled) {
    reason = parts.problem.first;
    message = parts.problem.second;
    severity = "Error";
  } else if (!infra_ready) {
    reason = "InfrastructureNotReady";
    message = "Infrastructure is being provisioned";
  } else if (!cp_initialized) {
    reason = "ControlPlaneNotInitialized";
    message = "Control plane not yet initialized";
  } else if (!cp_available) {
    reason = "ControlPlaneNotAvailable";
    message = "Control plane is not available";
  } else if (!workers_available) {
    reason = "WorkersNotAvailable";
    message =
        fmt::format("MachineDeployments {} are not available", common::Join(workers_waiting, ", "));
  }
  // Available is set exactly when no check above set a reason; the settled flag is not required.
  bool available = reason.empty();
  SetCapiCondition(out, "Available", available, available ? "Available" : reason, message, now);
  // Only a topology problem gives the Ready twin Error severity; every other reason keeps Info.
  SetV1Beta1Twin(out, "Ready", available, reason, message, now, severity);
}

}  // namespace sim::controllers

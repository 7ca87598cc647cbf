/*
 * Implements the snapshot comparisons and the progress patch. The two condition checks share one
 * helper that compares last-transition times of one condition type. The machine-deployment check
 * pairs deployments by name across both snapshots, then looks for worker-machine keys that are
 * new.
 */
#include "clusterclient/state_change.h"

#include <map>

#include "fmt/format.h"
#include "model/conditions.h"
#include "model/labels.h"
#include "model/operation_info.h"

namespace clusterclient {
namespace {

// An empty cluster document marks a snapshot without a cluster, whether its read failed or it is
// the empty previous snapshot of a first poll.
bool HasCluster(const ClusterStatusInfo& info) { return !info.ClusterObject.json().empty(); }

std::string TransitionTime(const model::Cluster& cluster, const char* type) {
  auto c = model::Get(cluster, type);
  // A missing condition yields an empty time, so a condition that appears or disappears also
  // counts as a move.
  return c ? c->LastTransitionTime : std::string();
}

bool ConditionMoved(const ClusterStatusInfo& previous, const ClusterStatusInfo& current,
                    const char* type) {
  if (current.RetrievalError || !HasCluster(previous)) return false;
  return TransitionTime(previous.ClusterObject, type) !=
         TransitionTime(current.ClusterObject, type);
}

}  // namespace

bool ClusterStateChanged(const ClusterStatusInfo& previous, const ClusterStatusInfo& current) {
  return ConditionMoved(previous, current, model::kAvailableCondition);
}

bool ControlPlaneStateChanged(const ClusterStatusInfo& previous, const ClusterStatusInfo& current) {
  return ConditionMoved(previous, current, model::kControlPlaneAvailableCondition);
}

bool MachineDeploymentStateChanged(const ClusterStatusInfo& previous,
                                   const ClusterStatusInfo& current) {
  if (current.RetrievalError) return false;
  // All four collections must be non-empty, so a cluster gaining its first deployment or first
  // worker is not reported here.
  if (previous.MDObjects.empty() || current.MDObjects.empty() ||
      previous.WorkerMachineObjects.empty() || current.WorkerMachineObjects.empty()) {
    return false;
  }
  std::map<std::string, const model::MachineDeployment*> before;
  for (const model::MachineDeployment& md : previous.MDObjects) before.emplace(md.Name(), &md);
  // This count change only matters inside the loop, so it is reported only when at least one
  // deployment exists in both snapshots.
  const bool workers_changed =
      previous.WorkerMachineObjects.size() != current.WorkerMachineObjects.size();
  for (const model::MachineDeployment& md : current.MDObjects) {
    auto it = before.find(md.Name());
    if (it == before.end()) continue;
    // Absent counts read as zero, so an unset count and 0 compare equal.
    model::ReplicaStatus a = it->second->Status(), b = md.Status();
    if (a.Replicas.value_or(0) != b.Replicas.value_or(0) ||
        a.ReadyReplicas.value_or(0) != b.ReadyReplicas.value_or(0) ||
        a.UpToDateReplicas.value_or(0) != b.UpToDateReplicas.value_or(0) || workers_changed) {
      return true;
    }
  }
  // Only keys that are new are looked for. Since a key is name plus phase, a phase change shows up
  // as a new key; a key that is gone is not checked here.
  for (const auto& [key, machine] : current.WorkerMachineObjects) {
    if (previous.WorkerMachineObjects.count(key) == 0) return true;
  }
  return false;
}

std::string LastObservedPatch(common::TimePoint t) {
  // Doubled braces are literal braces in fmt. The annotation name and the formatted timestamp are
  // placed between quotes as they are.
  return fmt::format(
      "\n{{\n\t\"metadata\": {{\n\t\t\"annotations\": {{\n\t\t\t\"{}\" : "
      "\"{}\"\n\t\t}}\n\t}}\n}}",
      model::kOperationLastObservedAnnotation, model::FormatLastObservedTimestamp(t));
}

}  // namespace clusterclient

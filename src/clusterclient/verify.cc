/*
 * Holds the post-read checks that the waits hand to the poller, where any error means another
 * attempt. The object and list checks first reject an unexpected kind. The list checks and the
 * cluster check gather one error per unmet item and aggregate them. The upgrade checks take a
 * snapshot and return its retrieval error before anything else.
 */
#include "clusterclient/verify.h"

#include <algorithm>

#include "common/text.h"
#include "fmt/format.h"
#include "model/conditions.h"
#include "model/machines.h"
#include "model/version.h"

namespace clusterclient {
namespace {

using common::Error;
using common::Status;

Status Aggregated(const std::vector<Error>& errors) { return common::Aggregate(errors); }

Error InvalidType(std::string_view kind, const char* check) {
  return Error(fmt::format("invalid type: {} during {}", kind.empty() ? "(no kind)" : kind, check));
}

// Serves both the initialized and the ready check. ControlPlaneAvailable and InfrastructureReady
// must both be true; a missing condition counts as not true, and each unmet one adds its own
// error.
Status VerifyCluster(const kube::Object& cluster) {
  if (cluster.Kind() != "Cluster") return InvalidType(cluster.Kind(), "VerifyClusterInitialized");
  std::vector<Error> errors;
  if (!model::IsTrue(cluster, model::kControlPlaneAvailableCondition)) {
    errors.emplace_back(fmt::format("cluster control plane is still being initialized: {}",
                                    model::GetReason(cluster, model::kAvailableCondition)));
  }
  if (!model::IsTrue(cluster, model::kInfrastructureReadyCondition)) {
    errors.emplace_back(fmt::format("cluster infrastructure is still being provisioned: {}",
                                    model::GetReason(cluster, model::kAvailableCondition)));
  }
  return Aggregated(errors);
}

// Desired, replicas, ready and up-to-date counts as the messages print them.
struct Counts {
  int32_t desired, replicas, ready, up_to_date;
};

// An unset desired count means 1 and unset status counts mean 0. With no replicas in the spec and
// no ready replicas, desired 1 differs from ready 0, which is an error.
Counts CountsOf(std::optional<int32_t> desired, const model::ReplicaStatus& s) {
  return {desired.value_or(1), s.Replicas.value_or(0), s.ReadyReplicas.value_or(0),
          s.UpToDateReplicas.value_or(0)};
}

}  // namespace

Status VerifyClusterInitialized(const kube::Object& cluster) { return VerifyCluster(cluster); }
Status VerifyClusterReady(const kube::Object& cluster) { return VerifyCluster(cluster); }

Status VerifyMachinesReady(const kube::ObjectList& machines) {
  if (machines.kind != "MachineList") return InvalidType(machines.kind, "VerifyMachinesReady");
  std::vector<Error> errors;
  for (const kube::Object& o : machines.items) {
    // A machine counts as provisioned once it has a node reference name.
    if (model::Machine(o).NodeRefName().empty()) {
      errors.emplace_back(fmt::format("machine {} is still being provisioned", o.Name()));
    }
  }
  return Aggregated(errors);
}

Status VerifyKubeadmControlPlaneReplicas(const kube::ObjectList& list) {
  if (list.kind != "KubeadmControlPlaneList") {
    return InvalidType(list.kind, "VerifyKubeadmControlPlaneReplicas");
  }
  std::vector<Error> errors;
  for (const kube::Object& o : list.items) {
    model::KubeadmControlPlane kcp(o);
    Counts c = CountsOf(kcp.Replicas(), kcp.Status());
    // Only ready is compared with desired; replicas and up-to-date appear only in the message. The
    // same holds for the deployment check below.
    if (c.desired != c.ready) {
      errors.emplace_back(
          fmt::format("control-plane is still creating replicas, DesiredReplicas={} Replicas={} "
                      "ReadyReplicas={} UpToDateReplicas={}",
                      c.desired, c.replicas, c.ready, c.up_to_date));
    }
  }
  return Aggregated(errors);
}

Status VerifyMachineDeploymentsReplicas(const kube::ObjectList& list) {
  if (list.kind != "MachineDeploymentList") {
    return InvalidType(list.kind, "VerifyMachineDeploymentsReplicas");
  }
  std::vector<Error> errors;
  for (const kube::Object& o : list.items) {
    model::MachineDeployment md(o);
    Counts c = CountsOf(md.Replicas(), md.Status());
    if (c.desired != c.ready) {
      errors.emplace_back(fmt::format(
          "worker nodes are still being created for MachineDeployment '{}', DesiredReplicas={} "
          "Replicas={} ReadyReplicas={} UpToDateReplicas={}",
          o.Name(), c.desired, c.replicas, c.ready, c.up_to_date));
    }
  }
  return Aggregated(errors);
}

Status VerifyPackageInstallReconciledSuccessfully(const kube::Object& install) {
  if (install.Kind() != "PackageInstall") {
    return InvalidType(install.Kind(), "VerifyPackageInstallReconcilledSuccessfully");
  }
  const kube::Json* conditions = install.Find({"status", "conditions"});
  if (conditions != nullptr && conditions->is_array()) {
    // Conditions are read in order, and the first failed or succeeded one decides. Without either,
    // or without a conditions array, the install is reported as still waiting.
    for (const kube::Json& c : *conditions) {
      if (!c.is_object()) continue;
      std::string type = c.value("type", "");
      if (type == model::kReconcileFailedCondition) {
        return Error(fmt::format("package reconciliation failed. package: {}, reason: {}",
                                 install.Name(),
                                 install.GetString({"status", "usefulErrorMessage"})));
      }
      if (type == model::kReconcileSucceededCondition) return common::Ok();
    }
  }
  return Error(fmt::format("waiting for '{}' Package to be installed", install.Name()));
}

Status VerifyControlPlaneUpgrade(const ClusterStatusInfo& info, const std::string& version) {
  if (info.RetrievalError) return *info.RetrievalError;
  const model::Cluster& cluster = info.ClusterObject;
  if (!model::IsTrue(cluster, model::kControlPlaneAvailableCondition)) {
    return Error(fmt::format("control-plane is still being updated, reason:'{}', message:'{}' ",
                             model::GetReason(cluster, model::kControlPlaneAvailableCondition),
                             model::GetMessage(cluster, model::kControlPlaneAvailableCondition)));
  }
  // The version is compared as an exact string, and only when both the expected and the observed
  // version are set.
  if (!version.empty() && !info.KubernetesVersion.empty() && info.KubernetesVersion != version) {
    return Error(fmt::format(
        "waiting for kubernetes version update, current kubernetes version {} but expecting {}",
        info.KubernetesVersion, version));
  }
  return common::Ok();
}

Status VerifyWorkerUpgrade(const ClusterStatusInfo& info, const std::string& version) {
  if (info.RetrievalError) return *info.RetrievalError;
  // With no worker machines the check passes at once, without looking at deployments or versions.
  if (info.WorkerMachineObjects.empty()) return common::Ok();
  std::vector<Error> errors;
  // desired lives outside the loop and starts at 1. A deployment without replicas uses the value
  // of the deployment before it: 3 followed by unset compares the second against 3.
  int32_t desired = 1;
  for (const model::MachineDeployment& md : info.MDObjects) {
    if (auto r = md.Replicas()) desired = *r;
    model::ReplicaStatus s = md.Status();
    int32_t ready = s.ReadyReplicas.value_or(0), up_to_date = s.UpToDateReplicas.value_or(0),
            replicas = s.Replicas.value_or(0);
    if (ready != desired || up_to_date != desired || replicas != desired) {
      errors.emplace_back(fmt::format(
          "worker nodes are still being updated for MachineDeployment '{}', DesiredReplicas={} "
          "Replicas={} ReadyReplicas={} UpToDateReplicas={}",
          md.Name(), desired, replicas, ready, up_to_date));
    }
  }
  if (!errors.empty()) return Aggregated(errors);
  if (version.empty()) return common::Ok();
  std::vector<std::string> behind;
  for (const auto& [key, machine] : info.WorkerMachineObjects) {
    if (!model::IsVersionPrefix(machine.Version(), version)) behind.push_back(machine.Name());
  }
  if (behind.empty()) return common::Ok();
  // Names are sorted so the message lists the same machines in the same order across polls.
  std::sort(behind.begin(), behind.end());
  return Error(
      fmt::format("worker machines [{}] are still not upgraded", common::Join(behind, " ")));
}

}  // namespace clusterclient

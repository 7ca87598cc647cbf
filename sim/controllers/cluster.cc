// The topology controller of class-based Clusters: from spec.topology and the ClusterClass it
// keeps the infrastructure cluster, the KubeadmControlPlane, one MachineDeployment per topology
// entry, the machine templates, the health checks, the node secrets and the ClusterBootstrap;
// it rolls version changes out (control plane first: the machine deployments follow once the
// control plane runs the new version), reports status and conditions, and tears everything
// down when the Cluster is deleted.
#include "model/cluster.h"

#include "common/text.h"
#include "fmt/format.h"
#include "model/labels.h"
#include "model/operation_info.h"
#include "model/version.h"
#include "sim/api/certs.h"
#include "sim/controllers/cluster_parts.h"
#include "sim/controllers/controllers.h"
#include "sim/controllers/util.h"

namespace sim::controllers {

using common::Error;
using kube::Json;

namespace {

// The operation record as the platform writes it: JSON with its quotes escaped.
std::string OperationInfo(const std::string& op, common::TimePoint start) {
  return common::ReplaceAll(
      Json{{"Operation", op},
           {"OperationStartTimestamp", model::FormatLastObservedTimestamp(start)},
           {"OperationTimeout", kOperationTimeoutSeconds}}
          .dump(),
      "\"", "\\\"");
}

std::string InfoOperation(const kube::Object& cluster) {
  auto info = cluster.Annotation(model::kOperationInfoAnnotation);
  if (!info) return "";
  auto parsed = model::ParseOperationInfo(*info);
  return parsed.ok() ? parsed->Operation : "";
}

Outcome Delete(Manager& m, kube::Object cluster) {
  const std::string ns = cluster.Namespace(), name = cluster.Name();
  kube::Object status = cluster;
  status.Set({"status", "phase"}, "Deleting");
  SetCapiCondition(status, "Deleting", true, "DeletionStarted", "", m.Now());
  SetV1Beta1Twin(status, "Ready", false, "Deleting", "", m.Now());
  if (status.json()["status"] != cluster.json()["status"]) {
    auto r = m.mgmt().UpdateStatus(kinds::kCluster, status);
    if (!r.ok()) return Outcome::Retry(r.error());
    cluster = std::move(*r);
  }
  // Workers first, then the control plane, then the infrastructure.
  auto mds = ObjectsOfCluster(m, kinds::kMachineDeployment, ns, name);
  for (const auto& md : mds) {
    if (!IsDeleting(md)) {
      if (auto st = m.mgmt().Delete(kinds::kMachineDeployment, ns, md.Name()); !st.ok())
        return Outcome::Retry(st.error());
    }
  }
  auto sets = ObjectsOfCluster(m, kinds::kMachineSet, ns, name);
  bool workers_left = !mds.empty() || !sets.empty();
  for (const auto& machine : ObjectsOfCluster(m, kinds::kMachine, ns, name)) {
    if (!machine.Label(model::kControlPlaneLabel)) workers_left = true;
  }
  if (workers_left) return Outcome::Done();
  auto kcps = ObjectsOfCluster(m, kinds::kKubeadmControlPlane, ns, name);
  for (const auto& kcp : kcps) {
    if (!IsDeleting(kcp)) {
      if (auto st = m.mgmt().Delete(kinds::kKubeadmControlPlane, ns, kcp.Name()); !st.ok())
        return Outcome::Retry(st.error());
    }
  }
  if (!kcps.empty() || !ObjectsOfCluster(m, kinds::kMachine, ns, name).empty())
    return Outcome::Done();
  auto infra = ObjectsOfCluster(m, kinds::kFenrowCluster, ns, name);
  for (const auto& i : infra) {
    if (!IsDeleting(i)) {
      if (auto st = m.mgmt().Delete(kinds::kFenrowCluster, ns, i.Name()); !st.ok())
        return Outcome::Retry(st.error());
    }
  }
  if (!infra.empty()) return Outcome::Done();
  m.RemoveWorkload(ns, name);
  if (RemoveFinalizer(cluster, kClusterFinalizer)) {
    auto r = m.mgmt().Update(kinds::kCluster, cluster);
    if (!r.ok()) return Outcome::Retry(r.error());
  }
  return Outcome::Done();
}

}  // namespace

Outcome ReconcileCluster(Manager& m, const std::string& ns, const std::string& name) {
  auto found = m.mgmt().Find(kinds::kCluster, ns, name);
  if (!found.ok()) return Outcome::Retry(found.error());
  if (!found->has_value()) return Outcome::Done();
  model::Cluster cluster(std::move(**found));
  bool legacy = cluster.IsOwnedByKind(model::kMostriKubernetesClusterKind);
  const std::string class_name = cluster.ClassRefName();
  if (!cluster.HasTopology() || (class_name.empty() && !legacy)) return Outcome::Done();
  if (IsDeleting(cluster)) {
    if (!HasFinalizer(cluster, kClusterFinalizer)) return Outcome::Done();
    return Delete(m, std::move(cluster));
  }

  auto release = ReleaseForVersion(m, cluster.TopologyVersion());
  std::string class_ns = cluster.ClassRefNamespace().empty() ? ns : cluster.ClassRefNamespace();
  std::optional<kube::Object> cls;
  if (!class_name.empty()) cls = m.Cached(kinds::kClusterClass, class_ns, class_name);
  std::pair<std::string, std::string> problem;
  if (!cls && !legacy) {
    problem = {"ClusterClassNotFound",
               fmt::format("ClusterClass {}/{} not found", class_ns, class_name)};
  } else if (!release) {
    problem = {"KubernetesReleaseNotFound",
               fmt::format("no KubernetesRelease for version {}", cluster.TopologyVersion())};
  }

  // Metadata first: the finalizer, the operation in progress, the release label. A topology
  // that cannot be reconciled makes nothing, so nothing holds its deletion either.
  kube::Object meta = cluster;
  if (problem.first.empty()) {
    bool fresh = AddFinalizer(meta, kClusterFinalizer);
    if (fresh && !cluster.Has({"status", "initialization"})) {
      meta.SetAnnotation(model::kOperationInfoAnnotation, OperationInfo("Create", m.clock().Now()));
    }
    if (!legacy && meta.Label(model::kReleaseLabel) != release->Name()) {
      meta.SetLabel(model::kReleaseLabel, release->Name());
    }
  }

  ClusterParts parts;
  parts.cluster = model::Cluster(meta);
  parts.legacy = legacy;
  parts.release = release;
  parts.cls = cls;
  parts.problem = problem;

  if (parts.problem.first.empty()) {
    if (auto st = EnsureTopology(m, parts); !st.ok()) {
      // What the topology asks for is refused (a count or version the platform does not take):
      // reported, and tried again when the Cluster changes.
      if (!st.error().Is(common::ErrorKind::kInvalid)) return Outcome::Retry(st.error());
      parts.problem = {"TopologyReconcileFailed", st.error().message()};
    }
  }
  // An upgrade starts when the control plane is told the new version.
  if (parts.upgrade_started && InfoOperation(parts.cluster) != "Upgrade") {
    parts.cluster.SetAnnotation(model::kOperationInfoAnnotation,
                                OperationInfo("Upgrade", m.clock().Now()));
  }
  kube::Object after_status = parts.cluster;
  if (parts.problem.first.empty()) {
    ComputeClusterStatus(m, parts, after_status);
  } else {
    // Nothing was made from the topology: report why and leave the rest of the status alone.
    SetCapiCondition(after_status, "TopologyReconciled", false, parts.problem.first,
                     parts.problem.second, m.Now(), "Error");
  }
  // A finished operation is no longer in progress.
  if (parts.settled && after_status.Annotation(model::kOperationInfoAnnotation)) {
    parts.cluster.RemoveAnnotation(model::kOperationInfoAnnotation);
  }
  if (parts.cluster.json()["metadata"] != cluster.json()["metadata"] ||
      parts.cluster.json()["spec"] != cluster.json()["spec"]) {
    auto r = m.mgmt().Update(kinds::kCluster, parts.cluster);
    if (!r.ok()) return Outcome::Retry(r.error());
    after_status.json()["metadata"] = r->json()["metadata"];
  }
  if (after_status.json()["status"] != cluster.json()["status"]) {
    auto r = m.mgmt().UpdateStatus(kinds::kCluster, after_status);
    if (!r.ok()) return Outcome::Retry(r.error());
  }
  return Outcome::Done();
}

}  // namespace sim::controllers
